#include "agent/core/meta.h"

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "agent/core/comrec.h"
#include "agent/core/netlink.h"
#include "common/files.h"
#include "common/home.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/spool.h"
#include "common/strings.h"
#include "common/wire/frame.h"
#include "zm/platform/clock.h"

namespace
{
std::string clientIdForDp()
{
    return g_zmAgent.clientId.empty() ? g_zmComRec.clientId : g_zmAgent.clientId;
}

// 1 when the data point is in the spool; zmLogDp logs why it is not.
int queueMeta(const std::string &payload)
{
    time_t now = zmPlatNow();
    char stamp[ZM_DP_ID_LEN] = "", id[ZM_DP_ID_LEN] = "";
    zmEpochToStamp(now, stamp, "zmSendMeta");
    zmLogIdMeta(now, stamp, id);
    return zmLogDp(id, now, 'm', static_cast<int>(payload.size()), payload.c_str());
}

std::vector<std::string> splitLines(const char *text)
{
    std::vector<std::string> out;
    zmStringArray array = nullptr;
    int count = 0;
    char err[ZM_ERR_LEN] = "";
    if (text && *text && zmTokenizeString(text, "\n", '\\', &array, &count, err))
        for (int i = 0; i < count; i++)
            out.emplace_back(array[i]);
    zmStringArrayFree(array);
    return out;
}

// Plain "*.mi" files of the api folder, in name order.
std::vector<std::string> metaInputFiles()
{
    std::vector<std::string> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(zmHomePath("api"), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code fec;
        std::string name = it->path().filename().string();
        if (it->is_regular_file(fec) && name.size() > 3 && name.compare(name.size() - 3, 3, ".mi") == 0)
            out.push_back(it->path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}
} // namespace

void zmSendMeta(const char *column, const char *value)
{
    zmDebugLog(&zmDbgAgent, "zmSendMeta(): Creating meta-data for column '%s' and value '%s'.\n", column,
               value);
    queueMeta(clientIdForDp() + "\n" + g_zmAgent.varId + "\n" + column + "\n" + value + "\n");
}

int zmMetaInputParse(const char *text, std::vector<std::pair<std::string, std::string>> *pairs)
{
    std::vector<std::string> lines = splitLines(text);
    if (lines.size() < 2)
        return 0;
    bool pending = false;
    std::string column;
    for (const std::string &line : lines) {
        if (!pending && line.size() > 4 && line.compare(0, 4, "col=") == 0) {
            column = line.substr(4);
            pending = true;
        } else if (pending && line.size() > 4 && line.compare(0, 4, "val=") == 0) {
            pairs->emplace_back(column, line.substr(4));
            pending = false;
        }
    }
    return 1;
}

void zmApi()
{
    for (const std::string &path : metaInputFiles()) {
        char err[ZM_ERR_LEN] = "";
        char *text = zmFileReadAlloc(path.c_str(), err);
        if (!text)
            continue; // tried again on the next pass
        std::vector<std::pair<std::string, std::string>> pairs;
        int enough = zmMetaInputParse(text, &pairs);
        zmFreeMemory(text);
        if (!enough)
            continue;

        std::string name = std::filesystem::path(path).filename().string();
        const std::string head = clientIdForDp() + "\n" + g_zmAgent.varId + "\n";
        std::string payload;
        // A data point that cannot be written (a full disk) keeps the file for
        // the next pass; the parts already queued then go again.
        bool written = true;
        for (const auto &[column, value] : pairs) {
            std::string pair = column + "\n" + value + "\n";
            if (head.size() + pair.size() > ZM_META_MAX) {
                zmDebugLog(&zmDbgAgent,
                           "zmApi(): Column '%s' of file '%s' is too long for a meta data point. Skipped.\n",
                           column.c_str(), name.c_str());
                continue;
            }
            if (!payload.empty() && payload.size() + pair.size() > ZM_META_MAX) {
                written = queueMeta(payload);
                payload.clear();
                if (!written)
                    break;
            }
            if (payload.empty()) {
                zmDebugLog(&zmDbgAgent, "zmApi(): Creating api meta-data from file '%s'.\n", name.c_str());
                payload = head;
            }
            payload += pair;
        }
        if (written && !payload.empty())
            written = queueMeta(payload);
        if (written)
            zmFileDelete(path.c_str());
        else
            zmDebugLog(&zmDbgAgent, "zmApi(): File '%s' stays for the next pass.\n", name.c_str());
        zmCheckHeapAndAbort("End of sending DP");
    }
}

int zmGatewayInfoQuery(zmComRec *rec, std::string *varId, std::string *customer, std::string *version,
                       std::string *fileId)
{
    rec->errText.clear();
    if (rec->serverAddr.empty())
        rec->serverAddr = rec->server;
    // A query of its own: an earlier connection of the record is not reused.
    if (zmNetIsValid(rec->sock))
        zmComRecClose(rec);
    if (!socketConnect(rec))
        return 0;
    ZmSocket sock = rec->sock;

    char cmd = 0;
    std::string reply;
    int ok = zmSocketWriteMessage(sock, 'I', "", 0, &rec->errText) &&
             zmSocketRead(sock, &cmd, &reply, &rec->errText);
    if (ok) {
        std::vector<std::string> lines;
        zmStringArray array = nullptr;
        int count = 0;
        char err[ZM_ERR_LEN] = "";
        if (cmd == 'I' && !reply.empty() && zmTokenizeString(reply.c_str(), "\n", 0, &array, &count, err) &&
            count == 4) {
            *version = array[0];
            *fileId = array[1];
            *varId = array[2];
            *customer = array[3];
        } else {
            rec->errText = "Gateway does not understand infomational protocol.";
            ok = 0;
        }
        zmStringArrayFree(array);
    }
    return ok;
}

namespace
{
std::atomic<zmAgentMetaHook> g_agentMetaHook{nullptr};
}

void zmMetaSetAgentMetaHook(zmAgentMetaHook hook)
{
    g_agentMetaHook = hook;
}

void zmMetaAgentMetaQueued()
{
    if (zmAgentMetaHook hook = g_agentMetaHook.load())
        hook();
}
