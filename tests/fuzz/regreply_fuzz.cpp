// The agent web service's reply to a registration, and the masks of what
// the agent logs of its post and page. Whatever the page: a success has a
// non-empty id and secret and no error, a failure has an error text unless
// no page came, and the masked page no longer holds the secret.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/secretmask.h"
#include "common/webclient.h"
#include "deskagent/deskweb.h"
#include "deskagent/identity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string page(reinterpret_cast<const char *>(data), size);
    page = page.c_str(); // the client's page is a C text
    std::string id, secret, error;
    int ok = zmParseRegisterReply(page.c_str(), &id, &secret, &error);
    if (ok && (id.empty() || secret.empty() || !error.empty()))
        std::abort();
    if (!ok && error.empty() && page.find("<Error") == std::string::npos)
        std::abort();
    std::string masked = zmMaskElement(page, "RobotSecret");
    if (ok && secret.find("xxxxxxxxxxxx") == std::string::npos &&
        masked.find("<RobotSecret>" + secret + "</RobotSecret>") != std::string::npos)
        std::abort();
    // A form body as the agent posts it: every value encoded.
    std::string value = zmFormEncode(secret);
    std::string body = "p1=" + zmFormEncode(page) + "&p4=" + value + "&p5=";
    if (zmMaskFormField(body, "p4") != "p1=" + zmFormEncode(page) + "&p4=xxxxxxxxxxxx&p5=")
        std::abort();
    return 0;
}
