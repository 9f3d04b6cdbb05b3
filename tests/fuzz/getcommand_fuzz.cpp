// GetCommand replies, as the robot reads them. Byte 0's low bit picks the
// container (1: the encrypted form's ArrayOfCommand, 0: GetCommandResult),
// the rest is the reply. Whatever the reply, every record filled has its
// four texts, a lower-case operation code and texts found in the reply (the
// command id as its value, unescaped, in the unescaped reply); the
// error text fits its buffer and stands in the reply; no more records than
// the bound are filled, and commands are left out only once it is reached.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/log.h"
#include "common/webclient.h"
#include "common/xml.h"
#include "robot/cmdlist.h"
#include "robot/robotstate.h"
#include "tests/fuzz/fuzz_home.h"

namespace
{

std::string lower(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static bool ready = false;
    if (!ready) {
        zmFuzzAgentHome({"override"});
        g_zmRobot.secret = "fuzz";
        ready = true;
    }
    bool encrypted = data[0] & 1;
    if (encrypted)
        std::remove((zmFuzzHome() + "/override/noencryption").c_str());
    else
        zmFuzzWrite("override/noencryption", "", 0);
    zmCheckEncryption();
    std::string reply(reinterpret_cast<const char *>(data + 1), size - 1);
    reply = reply.c_str();
    zmCmdListReset();
    char err[ZM_CMD_TEXT_LEN + 1];
    err[ZM_CMD_TEXT_LEN] = '\x7f';
    // A small bound, so that short inputs reach it.
    const int bound = 3;
    int leftOut = zmParseGetCommandReply(reply.c_str(), err, bound);
    if (err[ZM_CMD_TEXT_LEN] != '\x7f' || std::strlen(err) >= ZM_CMD_TEXT_LEN ||
        reply.find(err) == std::string::npos)
        std::abort();
    std::string low = lower(reply);
    std::string plain = reply;
    zmXmlUnescape(plain.data());
    plain.resize(std::strlen(plain.c_str()));
    int taken = 0;
    zmCmdListForEach([&](zmCmd *c) {
        if (!c->inUse.load())
            return;
        ++taken;
        if (!c->serverAuth || !c->clientChallenge || !c->opCode || !c->parameters || !c->commandId)
            std::abort();
        if (lower(c->opCode) != c->opCode || low.find(c->opCode) == std::string::npos)
            std::abort();
        if (reply.find(c->serverAuth) == std::string::npos || plain.find(c->commandId) == std::string::npos ||
            reply.find(c->parameters) == std::string::npos || c->encrypted != (encrypted ? 1 : 0))
            std::abort();
    });
    if (taken > bound || leftOut < 0 || (leftOut > 0 && taken != bound))
        std::abort();
    return 0;
}
