// The gateway's copy of its agents' monitoring configurations:
//   CfgRow, AgentCfgEntry   one agent's client id, address, VAR ID and rows
//                      by key; an entry without a VAR ID is no configuration
//   cfgTextToRows      configuration lines "key:field TAB field..." as rows;
//                      of a line only its first 1023 characters count (the
//                      fields that end within them), with one log line
//   cfgTextFromWire    a configuration as the agent reads it off the wire:
//                      every NUL a line feed
//   cfgClientIdUsable  a client id that may name a cache file
//   AgentListReply, parseAgentList   the joined reply to '#': the server's
//                      time and (client id, checksum, address) per agent
//   parseChecksum      a signed decimal clamped to 32 bits
//   AgentConfigCache   the entries in memory and one file per agent in
//                      agent_cfg of the gateway home, written whole by one
//                      store of that agent at a time (stores of different
//                      agents never wait on each other); made with a client
//                      it runs the '#' exchange and returns once it
//                      completed. A configuration larger than the message
//                      cap is refused (at the answer's head when it
//                      announces more than such a one fills on the wire),
//                      one the server answers with what is no configuration
//                      (an error page, a broken packet, a stop in its
//                      middle) is unreadable, and one whose answer never
//                      begins (silence past the time-out, a trickled head, a
//                      dropped connection) refused: the exchange skips each,
//                      as a refusal by the server, and retryRefused asks for
//                      it again later, after a wait that doubles while it
//                      stays so. A request that cannot go (the server down)
//                      repeats the exchange
// The checksum of a text always covers all of it, however long its lines.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "gateway/httptunnel/config.h"
#include "zm/platform/event.h"

class HttpClient;

constexpr char ZM_GW_CFG_FOLDER[] = "agent_cfg";
// The most characters of a configuration line that make its row.
constexpr size_t ZM_GW_CFG_LINE_MAX = 1023;
// Pauses of the exchange between attempts, and its retry limit of none.
constexpr int64_t ZM_GW_CFG_RETRY_MS = 2000;
// The first wait before a refused configuration is asked for again, and the
// longest it grows to.
constexpr int64_t ZM_GW_CFG_REFUSED_RETRY_MS = 60000;
constexpr int64_t ZM_GW_CFG_REFUSED_RETRY_MAX_MS = 3600000;

using CfgRow = std::vector<std::string>;
using CfgRows = std::unordered_map<std::string, std::vector<CfgRow>>;

struct AgentCfgEntry {
    std::string clientId, address, varId;
    CfgRows rowsByKey;
    std::vector<CfgRow> rows(const std::string &key) const;
};

CfgRows cfgTextToRows(const std::string &text);
std::string cfgTextFromWire(std::string text);
bool cfgClientIdUsable(const std::string &clientId);

struct AgentListItem {
    std::string clientId, checksum, address;
};
struct AgentListReply {
    std::string serverTime;
    std::vector<AgentListItem> agents;
    // The reply ended inside a triple: 1 after a client id, 2 after a checksum.
    int cut = 0;
};
AgentListReply parseAgentList(const std::string &buffer);
int32_t parseChecksum(const std::string &text);

class AgentConfigCache
{
public:
    using StoredHook = std::function<void(const std::string &clientId)>;

    // An empty cache on the gateway home's agent_cfg; nothing is exchanged.
    AgentConfigCache();
    // Runs the exchange on a client of its own made from the listener's
    // configuration, and hands the server's clock offset to setOffset.
    AgentConfigCache(const HttpClient &listenerClient, const std::function<void(int64_t)> &setOffset);
    // Ends the retries (waiting for a request under way).
    ~AgentConfigCache();
    AgentConfigCache(const AgentConfigCache &) = delete;
    AgentConfigCache &operator=(const AgentConfigCache &) = delete;

    // Asks for the configurations the exchange refused again, on a thread of
    // its own, until each has come or the server refuses it; stored is
    // called for each that was stored. Nothing when none was refused.
    void retryRefused(StoredHook stored);
    // Ends the retries; a configuration on its way is stored first.
    void stopRetries();

    AgentCfgEntry getEntry(const std::string &clientId) const;
    // False (logged, nothing kept) for a client id that cannot name a file.
    bool storeCfg(const std::string &clientId, const std::string &varId, const std::string &address,
                  const std::string &text);
    bool loadCachedCfg(const std::string &clientId, const std::string &address, const std::string &varId,
                       uint32_t *checksum);
    void replaceEntry(const AgentCfgEntry &entry);
    std::vector<std::string> clientIds() const;
    const std::string &folder() const { return folder_; }

private:
    // Unanswered: the request could not go, or the server can no longer be
    // reached; Withheld: it went, and no answer began.
    enum class Fetch { Stored, Skipped, Unanswered, TooLarge, Unreadable, Withheld };
    struct RefusedCfg {
        AgentListItem agent;
        int64_t waitMs;
        int64_t dueMs; // on the platform's tick count
    };

    void exchange(const HttpClient &listenerClient, const std::function<void(int64_t)> &setOffset);
    // One agent's configuration asked for and, when the server sends one
    // within the cap, stored.
    Fetch fetch(HttpClient *client, std::string *channel, const AgentListItem &agent,
                const std::string &varId);
    bool wasRefused(const std::string &clientId) const;
    void retryLoop(const StoredHook &stored);
    std::string pathOf(const std::string &clientId) const;

    // The turn of one agent's stores, held around its entry and its file
    // (before lock_); kept while a store holds or waits for it.
    struct StoreTurn {
        std::mutex lock;
        size_t users = 0; // under lock_
    };
    std::shared_ptr<StoreTurn> takeTurn(const std::string &clientId);
    void leaveTurn(const std::string &clientId, const std::shared_ptr<StoreTurn> &turn);

    mutable std::mutex lock_;
    std::unordered_map<std::string, AgentCfgEntry> entries_;
    std::unordered_map<std::string, std::shared_ptr<StoreTurn>> turns_;
    std::string folder_;

    // The configurations refused or unreadable, the exchange's and then the retry thread's
    // alone, and where they are asked for again.
    std::vector<RefusedCfg> refused_;
    GatewayConfig retryConfig_;
    std::atomic<bool> stopRetrying_{false};
    ZmEvent retryStop_ = nullptr;
    std::thread retrier_;
};
