#include "robot/cmdlist.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"
#include "common/home.h"
#include "common/list.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/sha1.h"
#include "common/strings.h"
#include "common/webclient.h"
#include "common/xml.h"
#include "robot/params.h"
#include "robot/robotstate.h"

namespace
{

zmList g_list{nullptr, nullptr};
time_t g_qaMtime = -1;

using Text = std::unique_ptr<char, decltype(&std::free)>;

Text tag(const char *xml, const char *name)
{
    return Text(zmXmlGetTagAlloc(xml, name), &std::free);
}

void clearTexts(zmCmd *c)
{
    zmFreeAndNull(&c->serverAuth);
    zmFreeAndNull(&c->clientChallenge);
    zmFreeAndNull(&c->opCode);
    zmFreeAndNull(&c->parameters);
    zmFreeAndNull(&c->commandId);
    zmFreeAndNull(&c->clientAuth);
    zmFreeAndNull(&c->dynamicResult);
}

zmCmd *freeRecord()
{
    for (zmListNode *n = g_list.head; n; n = n->next) {
        zmCmd *c = static_cast<zmCmd *>(n->data);
        if (!c->inUse.load(std::memory_order_acquire))
            return c;
    }
    zmCmd *c = new (std::nothrow) zmCmd;
    if (!c || !zmListAppend(&g_list, c)) {
        delete c;
        zmDebugLog2(zmRobotMainLog(),
                    "zmCmdAllocate(): zmAllocateMemory() failed. Unable to allocate memory to "
                    "create a cmd record.\n");
        return nullptr;
    }
    return c;
}

} // namespace

char *zmCmdClientAuth(const char *clientChallenge)
{
    std::string proof = std::string(clientChallenge) + ":" + g_zmRobot.secret;
    return zmSha1Hex(proof.c_str());
}

void zmCmdAdd(const char *serverAuth, const char *clientChallenge, const char *opCode, const char *parameters,
              const char *commandId, int async)
{
    if (!serverAuth || !clientChallenge || !opCode || !parameters)
        return;
    zmCmd *c = freeRecord();
    if (!c)
        return;
    clearTexts(c);
    c->serverAuth = zmStrDup(serverAuth);
    c->clientChallenge = zmStrDup(clientChallenge);
    c->opCode = zmStrDup(opCode);
    c->parameters = zmStrDup(parameters);
    c->commandId = zmStrDup(commandId ? commandId : "");
    c->clientAuth = zmCmdClientAuth(clientChallenge);
    c->errorText[0] = c->result[0] = c->status[0] = '\0';
    c->async = async;
    c->encrypted = zmEncryptionOn();
    c->iPhone = 0;
    c->isNew.store(1, std::memory_order_relaxed);
    c->inUse.store(1, std::memory_order_release);
}

int zmCmdListReset()
{
    int freed = 0;
    for (zmListNode *n = g_list.head, *next; n; n = next) {
        next = n->next;
        zmCmd *c = static_cast<zmCmd *>(n->data);
        if (c->running.load(std::memory_order_acquire))
            continue;
        // Not in use, or never dispatched: no worker can reach the record.
        if (!c->inUse.load(std::memory_order_acquire) || c->isNew.load(std::memory_order_relaxed)) {
            zmListRemove(&g_list, n);
            clearTexts(c);
            delete c;
            ++freed;
            continue;
        }
        // Its worker has cleared running and is about to clear in use.
        clearTexts(c);
        c->errorText[0] = c->result[0] = '\0';
        c->iPhone = 0;
        c->isNew.store(0, std::memory_order_relaxed);
        c->inUse.store(0, std::memory_order_release);
    }
    return freed;
}

void zmCmdListForEach(const std::function<void(zmCmd *)> &visit)
{
    for (zmListNode *n = g_list.head; n; n = n->next)
        visit(static_cast<zmCmd *>(n->data));
}

int zmParseGetCommandReply(const char *reply, char *err, int max, const zmCmdLeftOutFn &leftOutFn)
{
    err[0] = '\0';
    Text container = tag(reply, zmEncryptionOn() ? "ArrayOfCommand" : "GetCommandResult");
    if (!container) {
        zmXmlGetTag(reply, "Error", err, ZM_CMD_TEXT_LEN);
        return 0;
    }
    int taken = 0, leftOut = 0;
    // Searched as a view: each search ends at its match (a checked strstr
    // would measure the rest of a large reply at every command).
    const std::string_view all(container.get());
    for (size_t at = all.find("<Command>"); at != std::string_view::npos; at = all.find("<Command>", at)) {
        const size_t close = all.find("</Command>", at);
        const bool end = close != std::string_view::npos;
        std::string one(all.substr(at, end ? close + 10 - at : std::string_view::npos));
        Text serverAuth = tag(one.c_str(), "ServerAuth"), challenge = tag(one.c_str(), "ClientChallenge"),
             opCode = tag(one.c_str(), "Opcode"), params = tag(one.c_str(), "Parameters"),
             id = tag(one.c_str(), "CommandId"), async = tag(one.c_str(), "Async");
        if (opCode)
            zmStrToLower(opCode.get());
        // The record holds the server's value: returnResult escapes it once.
        if (id)
            zmXmlUnescape(id.get());
        if (serverAuth && challenge && opCode && id) {
            if (taken < max) {
                zmCmdAdd(serverAuth.get(), challenge.get(), opCode.get(), params ? params.get() : "",
                         id.get(), async && std::strcmp(async.get(), "true") == 0);
                ++taken;
            } else {
                ++leftOut;
                if (leftOutFn)
                    leftOutFn(serverAuth.get(), challenge.get(), opCode.get(), id.get());
            }
        }
        if (!end)
            break;
        at = close + 10;
    }
    return leftOut;
}

void zmCmdListLog(zmDebugRec **log)
{
    std::string text = "Command List:\n";
    int number = 0;
    char line[128];
    for (zmListNode *n = g_list.head; n; n = n->next) {
        zmCmd *c = static_cast<zmCmd *>(n->data);
        if (!c->inUse.load(std::memory_order_acquire) || !c->isNew.load(std::memory_order_acquire))
            continue;
        std::snprintf(line, sizeof line, "  Command %d:\n", ++number);
        text += line;
        text += "    ServerAuth:      '" ZM_PARAM_MASK "'\n";
        text += std::string("    ClientChallenge: '") + c->clientChallenge + "'\n";
        text += std::string("    ClientAuth:      '") + (c->clientAuth ? c->clientAuth : "") + "'\n";
        text += std::string("    OpCode:          '") + c->opCode + "'\n";
        text += std::string("    Command ID:      '") + c->commandId + "'\n";
        text += "    Parameters:      '" + zmCmdParamsMasked(c->parameters) + "'\n";
        text += c->async ? "    Async:           'True'\n" : "    Async:           'False'\n";
    }
    if (!number)
        text += "  <none>\n";
    zmDebugLog2(log, "%s", text.c_str());
}

void zmQaCfgLoad()
{
    std::string path = zmHomePath("qa.cfg");
    time_t m = zmFileMTime(path.c_str());
    if (m == g_qaMtime)
        return;
    g_qaMtime = m;
    std::printf("%ld QA New Cfg\n", static_cast<long>(m));
    std::fflush(stdout);
    char err[ZM_ERR_LEN] = "";
    Text text(zmFileReadAlloc(path.c_str(), err), &std::free);
    if (!text)
        return;
    for (const std::string &line : zmTokenizeFields(text.get(), "\n", '\0')) {
        if (line.size() < 2)
            continue;
        std::vector<std::string> fields = zmTokenizeFields(line.c_str(), "\t", '\0');
        std::string block;
        for (size_t i = 1; i < fields.size(); ++i) {
            size_t eq = fields[i].find('=');
            if (eq == std::string::npos || fields[i].find('=', eq + 1) != std::string::npos)
                continue;
            std::string nv =
                "<NV><N>" + fields[i].substr(0, eq) + "</N><V>" + fields[i].substr(eq + 1) + "</V></NV>";
            if (block.size() + nv.size() > ZM_CMD_RESULT_LEN)
                break;
            block += nv;
        }
        zmCmdAdd("TDWL_QA", "TDWL_QA", fields.empty() ? "" : fields[0].c_str(), block.c_str(), "TDWL_QA", 0);
    }
}

void zmCmdListClear()
{
    while (g_list.head) {
        zmListNode *n = g_list.head;
        g_list.head = n->next;
        zmCmd *c = static_cast<zmCmd *>(n->data);
        clearTexts(c);
        delete c;
        zmFreeMemory(n);
    }
    g_list.tail = nullptr;
    g_qaMtime = -1;
}
