#include "gateway/httptunnel/agentcfg.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

#include "common/crc32.h"
#include "common/lines.h"
#include "common/logger.h"
#include "common/wholefile.h"
#include "common/wire/frame.h"
#include "gateway/httptunnel/home.h"
#include "gateway/httptunnel/httpclient.h"
#include "gateway/httptunnel/socketworker.h"
#include "gateway/httptunnel/tokenizer.h"
#include "gateway/httptunnel/transaction.h"
#include "zm/platform/clock.h"
#include "zm/platform/platform.h"

namespace
{
constexpr char kModule[] = "AgentConfig";

// The text up to the next NUL (or the end) from *at, which moves past the NUL.
std::string nextField(const std::string &buffer, size_t *at)
{
    size_t end = buffer.find('\0', *at);
    if (end == std::string::npos)
        end = buffer.size();
    std::string field = buffer.substr(*at, end - *at);
    *at = end < buffer.size() ? end + 1 : end;
    return field;
}

Packet packetOf(char command, const std::string &text)
{
    Packet p;
    p.command = command;
    p.payload.assign(text.begin(), text.end());
    scramblePayload(&p.payload);
    return p;
}

enum class Joined { Whole, Failed, TooLarge };

// A wait for an answer that failed because the server could not be reached
// (for a kept connection found dead, a new one could not be made).
bool serverGone(ZmDword error)
{
    return error == ZM_ERROR_WINHTTP_CANNOT_CONNECT || error == ZM_ERROR_WINHTTP_NAME_NOT_RESOLVED ||
           error == ZM_ERROR_WINHTTP_SECURE_FAILURE;
}

// One reply of chained packets, joined; '^' is kept as it came. Failed when a
// receive failed, TooLarge when the reply outgrew the system's message limit
// or its head announced more than such a reply fills on the wire.
Joined receiveJoined(HttpMessageTransaction &transaction, std::string *channel, Packet *last,
                     std::string *joined)
{
    joined->clear();
    transaction.refuseBodiesOver(zmTunnelBodyMax(ZM_MESSAGE_MAX));
    for (;;) {
        if (transaction.receive(*last, *channel) != 1) {
            if (!transaction.bodyRefused())
                return Joined::Failed;
            ZM_GWLOG(kModule, "Reply of more than %zu bytes refused", ZM_MESSAGE_MAX);
            return Joined::TooLarge;
        }
        if (last->command != '^')
            scramblePayload(&last->payload);
        if (joined->size() + last->payload.size() > ZM_MESSAGE_MAX) {
            ZM_GWLOG(kModule, "Reply of more than %zu bytes refused", ZM_MESSAGE_MAX);
            return Joined::TooLarge;
        }
        joined->append(last->payload.begin(), last->payload.end());
        if (last->payload.size() != ZM_PACKET_MAX || last->command == '^')
            return Joined::Whole;
    }
}

// The server's 14 digits as local time; -1 when they are no time.
time_t serverTimeOf(const std::string &stamp)
{
    if (!std::all_of(stamp.begin(), stamp.begin() + 14, [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    auto num = [&](size_t at, size_t n) { return std::atoi(stamp.substr(at, n).c_str()); };
    struct tm tm {
    };
    tm.tm_year = num(0, 4) - 1900, tm.tm_mon = num(4, 2) - 1, tm.tm_mday = num(6, 2);
    tm.tm_hour = num(8, 2), tm.tm_min = num(10, 2), tm.tm_sec = num(12, 2);
    tm.tm_isdst = -1;
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
        tm.tm_min > 59 || tm.tm_sec > 60)
        return -1;
    return mktime(&tm);
}

void takeServerTime(const std::string &stamp, const std::function<void(int64_t)> &setOffset)
{
    if (stamp.size() <= 13) {
        ZM_GWLOG(kModule, "Server time not in correct format from packet #");
        return;
    }
    ZM_GWLOG(kModule, "Server time from packet # %s", stamp.c_str());
    time_t server = serverTimeOf(stamp);
    if (server == -1) {
        ZM_GWLOG(kModule, "Error retreiving date, mtime reported bad date for %s", stamp.c_str());
        return;
    }
    ZM_GWDEBUG(kModule, "Server time got:%s", stamp.c_str());
    if (setOffset)
        setOffset(static_cast<int64_t>(zmPlatNow()) - static_cast<int64_t>(server));
}
} // namespace

std::vector<CfgRow> AgentCfgEntry::rows(const std::string &key) const
{
    auto it = rowsByKey.find(key);
    return it == rowsByKey.end() ? std::vector<CfgRow>() : it->second;
}

CfgRows cfgTextToRows(const std::string &text)
{
    CfgRows rows;
    size_t longLines = 0;
    for (std::string &line : zmLines(text, zmLineEnd::OneCr)) {
        if (line.size() > ZM_GW_CFG_LINE_MAX) {
            // Only what the line reader holds counts; a field the limit cuts
            // would be a value nobody sent, so it goes with the rest.
            const char next = line[ZM_GW_CFG_LINE_MAX];
            line.resize(ZM_GW_CFG_LINE_MAX);
            if (next != '\t' && next != ':') {
                size_t cut = line.find_last_of("\t:");
                line.resize(cut == std::string::npos ? 0 : cut + 1);
            }
            longLines++;
        }
        Tokenizer parts(line, ":", true);
        std::string key = parts.nextToken();
        if (!parts.hasMoreTokens())
            continue;
        Tokenizer fields(parts.nextToken(), "\t", false);
        CfgRow row;
        while (fields.hasMoreTokens())
            row.push_back(fields.nextToken());
        rows[key].push_back(row);
    }
    if (longLines)
        ZM_GWLOG(kModule,
                 "%zu configuration lines longer than %zu characters: only the fields within their first "
                 "%zu taken",
                 longLines, ZM_GW_CFG_LINE_MAX, ZM_GW_CFG_LINE_MAX);
    return rows;
}

std::string cfgTextFromWire(std::string text)
{
    // The agent's reader of the same reply turns every NUL into a line
    // feed; the cache must hold the text the agent keeps, or the CRCs part.
    std::replace(text.begin(), text.end(), '\0', '\n');
    return text;
}

bool cfgClientIdUsable(const std::string &clientId)
{
    if (clientId.empty() || clientId == "." || clientId.find("..") != std::string::npos)
        return false;
    return std::none_of(clientId.begin(), clientId.end(), [](char c) {
        return c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20;
    });
}

AgentListReply parseAgentList(const std::string &buffer)
{
    AgentListReply reply;
    size_t at = 0;
    reply.serverTime = nextField(buffer, &at);
    while (at < buffer.size()) {
        AgentListItem item;
        item.clientId = nextField(buffer, &at);
        if (at >= buffer.size()) {
            reply.cut = 1;
            break;
        }
        item.checksum = nextField(buffer, &at);
        if (at >= buffer.size()) {
            reply.cut = 2;
            break;
        }
        item.address = nextField(buffer, &at);
        reply.agents.push_back(item);
    }
    return reply;
}

int32_t parseChecksum(const std::string &text)
{
    errno = 0;
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

AgentConfigCache::AgentConfigCache()
{
    std::string home;
    getBaseDir(&home);
    if (!home.empty())
        folder_ = home + "/" + ZM_GW_CFG_FOLDER;
}

AgentConfigCache::AgentConfigCache(const HttpClient &listenerClient,
                                   const std::function<void(int64_t)> &setOffset)
    : AgentConfigCache()
{
    exchange(listenerClient, setOffset);
}

AgentConfigCache::~AgentConfigCache()
{
    stopRetries();
}

void AgentConfigCache::exchange(const HttpClient &listenerClient,
                                const std::function<void(int64_t)> &setOffset)
{
    const GatewayConfig &config = listenerClient.config();
    auto *client = new HttpClient(config);
    client->addRef();
    std::string channel = ZM_GW_CHANNEL_NEW;
    const std::string request = config.gatewayId + std::string(1, '\0') + config.varId;
    for (;;) {
        ZM_GWDEBUG(kModule, "Sending # packet to get the agent list and cfgs");
        auto transaction = std::make_unique<HttpMessageTransaction>(client);
        if (!transaction->send(packetOf('#', request), channel)) {
            ZM_GWLOG(kModule, "Error on send of #packet to server");
            transaction.reset();
            zmPlatSleep(ZM_GW_CFG_RETRY_MS);
            continue;
        }
        Packet reply;
        std::string buffer;
        if (receiveJoined(*transaction, &channel, &reply, &buffer) != Joined::Whole) {
            ZM_GWLOG(kModule, "Unknown error reading response to # packet from server");
            transaction.reset();
            zmPlatSleep(ZM_GW_CFG_RETRY_MS);
            continue;
        }
        std::printf("counter : %zu\n", buffer.size());
        std::fflush(stdout);
        if (reply.command == '^') {
            ZM_GWLOG(kModule, "redirect received\n");
            transaction.reset();
            client->redirect(reply);
            client = HttpClient::followRedirects(client, kModule);
            // A new server knows no session of ours.
            channel = ZM_GW_CHANNEL_NEW;
            continue;
        }
        ZM_GWLOG(kModule, "buffer size %d", static_cast<int>(buffer.size()));
        ZM_GWLOG(kModule, "agentconfig buffer # %s", buffer.c_str());
        AgentListReply list = parseAgentList(buffer);
        takeServerTime(list.serverTime, setOffset);
        if (list.cut == 1)
            ZM_GWDEBUG(kModule,
                       "Malfomed response B packet to #, buffer stops after clientid, continuing with "
                       "missing data");
        if (list.cut == 2)
            ZM_GWDEBUG(kModule,
                       "Malfomed response B packet to #, buffer stops after checksum, continuing with "
                       "missing data");
        std::vector<AgentListItem> wanted;
        for (const AgentListItem &agent : list.agents) {
            if (!cfgClientIdUsable(agent.clientId)) {
                ZM_GWLOG(kModule, "Client id \"%s\" cannot name a cache file, skipped",
                         agent.clientId.c_str());
                continue;
            }
            uint32_t crc = 0;
            bool read = loadCachedCfg(agent.clientId, agent.address, config.varId, &crc);
            if (read && static_cast<int32_t>(crc) == parseChecksum(agent.checksum)) {
                ZM_GWDEBUG(kModule, "Cached file is current for clientid:%s", agent.clientId.c_str());
                continue;
            }
            ZM_GWDEBUG(kModule, "Cached cfg mismatch stored chksum:%u received:%s", crc,
                       agent.checksum.c_str());
            ZM_GWDEBUG(kModule, "Adding client %s to the clients to request cfg", agent.clientId.c_str());
            wanted.push_back(agent);
        }
        transaction.reset();

        bool repeat = false;
        for (const AgentListItem &agent : wanted) {
            // A refused one waits for its retries; the passes go on without it.
            if (wasRefused(agent.clientId)) {
                ZM_GWDEBUG(kModule, "Cfg for client %s was refused, left for later", agent.clientId.c_str());
                continue;
            }
            const Fetch got = fetch(client, &channel, agent, config.varId);
            if (got == Fetch::Unanswered) {
                repeat = true;
                break;
            }
            const long long later = ZM_GW_CFG_REFUSED_RETRY_MS / 1000;
            if (got == Fetch::TooLarge)
                ZM_GWLOG(kModule,
                         "Cfg for client %s refused: more than %zu bytes, skipped; asked for again in %lld s",
                         agent.clientId.c_str(), ZM_MESSAGE_MAX, later);
            if (got == Fetch::Unreadable)
                ZM_GWLOG(kModule, "Cfg for client %s unreadable, skipped; asked for again in %lld s",
                         agent.clientId.c_str(), later);
            if (got == Fetch::Withheld)
                ZM_GWLOG(kModule,
                         "Cfg for client %s refused: no answer came, skipped; asked for again in %lld s",
                         agent.clientId.c_str(), later);
            if (got == Fetch::TooLarge || got == Fetch::Unreadable || got == Fetch::Withheld)
                refused_.push_back({agent, ZM_GW_CFG_REFUSED_RETRY_MS, 0});
        }
        if (!repeat)
            break;
        zmPlatSleep(ZM_GW_CFG_RETRY_MS);
    }
    // Where the exchange ended is where the refused ones are asked for again.
    retryConfig_ = client->config();
    retryConfig_.varId = config.varId;
    client->release();
}

AgentConfigCache::Fetch AgentConfigCache::fetch(HttpClient *client, std::string *channel,
                                                const AgentListItem &agent, const std::string &varId)
{
    ZM_GWDEBUG(kModule, "Getting cfg for clientid %s", agent.clientId.c_str());
    HttpMessageTransaction transaction(client);
    if (!transaction.send(packetOf('B', agent.clientId), *channel)) {
        ZM_GWLOG(kModule, "Error sending request for cfg to server for client %s", agent.clientId.c_str());
        return Fetch::Unanswered;
    }
    Packet reply;
    std::string text;
    switch (receiveJoined(transaction, channel, &reply, &text)) {
    case Joined::Failed:
        ZM_GWDEBUG(kModule, "Error receiving configuration for client %s", agent.clientId.c_str());
        // A server that answered has spoken for this agent alone; so has one
        // that took the request and let no answer begin (silent past the
        // time-out, a trickled head, a dropped connection), and the
        // transaction's end drops its connection: the next agent is asked
        // for on another, which no late answer reaches. Only a server that
        // can no longer be reached fails the whole exchange.
        if (transaction.answered())
            return Fetch::Unreadable;
        return serverGone(transaction.headError()) ? Fetch::Unanswered : Fetch::Withheld;
    case Joined::TooLarge:
        return Fetch::TooLarge;
    case Joined::Whole:
        break;
    }
    if (reply.command != 'B') {
        ZM_GWDEBUG(kModule, "Error packet received for client %s\n%s client will be skipped",
                   agent.clientId.c_str(), text.c_str());
        return Fetch::Skipped;
    }
    text = cfgTextFromWire(text);
    ZM_GWDEBUG(kModule, "Storing received cfg with checksum %u", zmCrc32Update(0, text.data(), text.size()));
    storeCfg(agent.clientId, varId, agent.address, text);
    return Fetch::Stored;
}

bool AgentConfigCache::wasRefused(const std::string &clientId) const
{
    return std::any_of(refused_.begin(), refused_.end(),
                       [&](const RefusedCfg &r) { return r.agent.clientId == clientId; });
}

void AgentConfigCache::retryRefused(StoredHook stored)
{
    if (refused_.empty() || retrier_.joinable())
        return;
    retryStop_ = zmCreateEvent(true, false);
    const int64_t now = zmPlatMonoMs();
    for (RefusedCfg &r : refused_)
        r.dueMs = now + r.waitMs;
    try {
        retrier_ = std::thread([this, stored = std::move(stored)] { retryLoop(stored); });
    } catch (const std::system_error &e) {
        ZM_GWLOG(kModule, "No thread for the refused cfgs (%s), they are not asked for again",
                 e.code().message().c_str());
    }
}

void AgentConfigCache::stopRetries()
{
    stopRetrying_ = true;
    if (retryStop_)
        zmSetEvent(retryStop_);
    if (retrier_.joinable())
        retrier_.join();
    if (retryStop_)
        zmCloseEvent(retryStop_);
    retryStop_ = nullptr;
}

void AgentConfigCache::retryLoop(const StoredHook &stored)
{
    while (!refused_.empty() && !stopRetrying_) {
        const int64_t due =
            std::min_element(refused_.begin(), refused_.end(), [](const RefusedCfg &a, const RefusedCfg &b) {
                return a.dueMs < b.dueMs;
            })->dueMs;
        const int64_t waitMs = due - zmPlatMonoMs();
        if (waitMs > 0 && zmWaitForSingleObject(retryStop_, static_cast<ZmDword>(waitMs)) == ZM_WAIT_OBJECT_0)
            return;
        if (stopRetrying_)
            return;
        auto *client = new HttpClient(retryConfig_);
        client->addRef();
        std::string channel = ZM_GW_CHANNEL_NEW;
        const int64_t now = zmPlatMonoMs();
        for (size_t i = 0; i < refused_.size() && !stopRetrying_;) {
            RefusedCfg &r = refused_[i];
            if (r.dueMs > now) {
                i++;
                continue;
            }
            const Fetch got = fetch(client, &channel, r.agent, retryConfig_.varId);
            if (got != Fetch::Stored && got != Fetch::Skipped) {
                r.waitMs = std::min(2 * r.waitMs, ZM_GW_CFG_REFUSED_RETRY_MAX_MS);
                r.dueMs = zmPlatMonoMs() + r.waitMs;
                ZM_GWLOG(kModule, "Cfg for client %s not taken again, asked for again in %lld s",
                         r.agent.clientId.c_str(), static_cast<long long>(r.waitMs / 1000));
                i++;
                continue;
            }
            const std::string clientId = r.agent.clientId;
            refused_.erase(refused_.begin() + static_cast<long>(i));
            if (got == Fetch::Stored) {
                ZM_GWLOG(kModule, "Cfg for client %s taken on a later request", clientId.c_str());
                if (stored)
                    stored(clientId);
            }
        }
        client->release();
    }
}

std::string AgentConfigCache::pathOf(const std::string &clientId) const
{
    return folder_ + "/" + clientId;
}

AgentCfgEntry AgentConfigCache::getEntry(const std::string &clientId) const
{
    std::lock_guard<std::mutex> hold(lock_);
    auto it = entries_.find(clientId);
    if (it == entries_.end())
        return AgentCfgEntry();
    return it->second;
}

void AgentConfigCache::replaceEntry(const AgentCfgEntry &entry)
{
    std::lock_guard<std::mutex> hold(lock_);
    entries_.erase(entry.clientId);
    entries_.emplace(entry.clientId, entry);
}

std::vector<std::string> AgentConfigCache::clientIds() const
{
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> ids;
    for (const auto &item : entries_)
        ids.push_back(item.first);
    return ids;
}

bool AgentConfigCache::storeCfg(const std::string &clientId, const std::string &varId,
                                const std::string &address, const std::string &text)
{
    if (!cfgClientIdUsable(clientId)) {
        ZM_GWLOG(kModule, "Refused to store a cfg for the client id \"%s\": it cannot name a file",
                 clientId.c_str());
        return false;
    }
    CfgRows rows = cfgTextToRows(text);
    // One store of an agent at a time, so that two workers storing its text
    // never share the temporary file, and the file ends as the entry does;
    // another agent's store, stuck on its file or not, is no concern of it.
    const std::shared_ptr<StoreTurn> turn = takeTurn(clientId);
    struct Leave {
        AgentConfigCache *cache;
        const std::string &id;
        const std::shared_ptr<StoreTurn> &turn;
        ~Leave() { cache->leaveTurn(id, turn); }
    } leave{this, clientId, turn};
    std::lock_guard<std::mutex> hold(turn->lock);
    replaceEntry({clientId, address, varId, std::move(rows)});
    if (folder_.empty()) {
        ZM_GWLOG(kModule, "No gateway home: cfg for %s kept in memory only", clientId.c_str());
        return true;
    }
    zmPlatMakeDirs(folder_);
    // Stored in text mode, as the cache has always been read back.
    std::string stored;
    for (char c : text) {
        if (c == '\n')
            stored += '\r';
        stored += c;
    }
    const std::string path = pathOf(clientId);
    const std::string tmp = path + ".tmp" + std::to_string(getpid());
    if (zmWholeFileWrite(path, tmp, stored) != zmWholeStep::Done)
        ZM_GWLOG(kModule, "Could not write the cached cfg file %s", path.c_str());
    return true;
}

std::shared_ptr<AgentConfigCache::StoreTurn> AgentConfigCache::takeTurn(const std::string &clientId)
{
    std::lock_guard<std::mutex> hold(lock_);
    std::shared_ptr<StoreTurn> &turn = turns_[clientId];
    if (!turn)
        turn = std::make_shared<StoreTurn>();
    turn->users++;
    return turn;
}

void AgentConfigCache::leaveTurn(const std::string &clientId, const std::shared_ptr<StoreTurn> &turn)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (--turn->users == 0)
        turns_.erase(clientId);
}

bool AgentConfigCache::loadCachedCfg(const std::string &clientId, const std::string &address,
                                     const std::string &varId, uint32_t *checksum)
{
    if (!cfgClientIdUsable(clientId) || folder_.empty())
        return false;
    std::ifstream in(pathOf(clientId), std::ios::binary);
    if (!in)
        return false;
    ZM_GWDEBUG(kModule, "Cached cfg File opened for cid:%s", clientId.c_str());
    std::ostringstream all;
    all << in.rdbuf();
    std::vector<std::string> lines = zmLines(all.str(), zmLineEnd::OneCr);
    std::string joined;
    for (size_t i = 0; i < lines.size(); i++)
        joined += (i ? "\n" : "") + lines[i];
    *checksum = zmCrc32Update(0, joined.data(), joined.size());
    replaceEntry({clientId, address, varId, cfgTextToRows(joined)});
    return true;
}
