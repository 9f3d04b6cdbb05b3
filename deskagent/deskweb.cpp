#include "deskagent/deskweb.h"

#include <cstdlib>
#include <cstring>

#include "common/levellog.h"
#include "common/sisreg.h"
#include "common/sissettings.h"
#include "common/strings.h"
#include "deskagent/deskstate.h"

namespace
{
const char kPostAgent[] = "Mozilla/4.0 (compatible; MSIE 5.01; Windows NT 5.0)";

std::string setting(const char *name, const char *builtIn)
{
    std::string value;
    if (zmRegReadString(ZM_SIS_SETTINGS_KEY, name, &value) && !value.empty())
        return value;
    return builtIn;
}
} // namespace

std::string zmDeskDefaultUrlBase()
{
    return setting("AgentBaseURL", "https://agentws.tidewell.invalid");
}

std::string zmDeskUrlTestAddress()
{
    return setting("UrlTestURL", "https://www.tidewell.invalid/");
}

void zmSetUrlBase(int skipRegistry)
{
    std::string base = g_zmDesk.givenUrl;
    if (base.empty() && !skipRegistry)
        zmRegReadString(ZM_DESK_KEY, "AgentURL", &base);
    if (base.empty())
        base = zmDeskDefaultUrlBase();
    if (base.compare(0, 4, "http") != 0)
        base = "https://" + base;
    g_zmDesk.urlBase = base;
    g_zmDesk.serviceUrl = base + ZM_DESK_SERVICE_PATH;
    zmWebSetServiceUrl(g_zmDesk.serviceUrl);
}

int zmUrlBaseIsDefault()
{
    return g_zmDesk.urlBase == zmDeskDefaultUrlBase() ? 1 : 0;
}

void zmDeskUseClient()
{
    zmWebSetUserAgents(kPostAgent, "");
    zmWebSetLogPrefix("zmGetProxySettings():");
    zmWebSetLog(&zmDbgDeskAgent);
}

char *zmDeskPost(zmWebRequest *request, const char *command, const std::string &body, const char *maskField,
                 char *err)
{
    zmDebugRec **log = &zmDbgDeskAgent;
    zmLog(log, 3, "zmUrlPost(): New Post:\n");
    zmLog(log, 3, "zmUrlPost():    URL: '%s'\n", g_zmDesk.serviceUrl.c_str());
    zmLog(log, 3, "zmUrlPost():    Command: '%s'\n", command);
    zmLog(log, 3, "zmUrlPost():    Post: '%s'\n", zmMaskFormField(body, maskField).c_str());
    char *page = zmUrlPost(request, command, body.c_str(), err);
    zmLog(log, 3, "zmUrlPost():    Error: '%s'\n", err ? err : "");
    zmLog(log, 3, "zmUrlPost():    Retrieval Time: %d ms\n", request->retrievalTime);
    zmLog(log, 3, "zmUrlPost():    Download Speed: %.0f\n", request->downloadSpeed);
    zmLog(log, 3, "zmUrlPost():    Response Code: %ld\n", request->responseCode);
    // Masked only for a line that is written: the page may be long.
    std::string shown = page && zmLogGetLevel() >= 3 ? zmMaskElement(page, "RobotSecret") : "";
    zmLog(log, 3, "zmUrlPost():    Page: '%s'\n", shown.c_str());
    return page;
}

void zmRegisterOut(const std::string &text, const char *target)
{
    if (target && std::strcmp(target, ZM_DESK_LOG_TARGET) == 0)
        zmDebugLog2(&zmDbgDeskAgent, "%s", text.c_str());
    else
        zmConsoleOut(text.c_str(), target && *target ? target : nullptr);
}
