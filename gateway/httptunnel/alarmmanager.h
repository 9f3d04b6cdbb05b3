// The alarm manager: the process's one owner of the agent configuration
// cache, of every agent's monitors and of the status packets they write.
//   AlarmManager              made once per process by createAlarmManager
//                             (which runs the '#' exchange first); tests make
//                             their own on an empty cache
//   configureMonitors         an agent's monitors rebuilt from its cached
//                             rows, after its "NOT_SET" status packet: every
//                             enabled row its monitor, at any count (they
//                             share the factory's runner, not a thread each)
//   packetArrived, connectionDropped   handed to the agent's monitors that
//                             follow packets (a copy of the list, no lock)
//   graceOver                 no alarm in the first 30 s after start (time
//                             passed, on the tick count)
//   writeStatusPacket         one data-point file for the local agent,
//                             written under a name that does not end in
//                             ".dat" and then renamed
//   packet remover            a thread that keeps the packet folder at
//                             `maxstoredpackets` files, deleting the oldest
//                             (none, logged, when the system makes no thread);
//                             without the key in gateway.ini the bound grows
//                             with the agents watched (below), and at the
//                             bound statuses go before alarms, an alarm only
//                             with its diagnostic, one line a pass
//   InterceptorState          one per agent connection: learns the agent's
//                             client id from its login (also one the gateway
//                             answered itself with the tunnel down) and
//                             hands its packets to its monitors; stores the
//                             configuration sent after a configuration check
//                             only when the server accepted the login
//   createAlarmManager, alarmManager, makeAlarmInterceptor
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "gateway/httptunnel/agentcfg.h"
#include "gateway/httptunnel/config.h"
#include "gateway/httptunnel/interceptor.h"
#include "gateway/httptunnel/monitor.h"
#include "zm/platform/event.h"

class HttpClient;

constexpr int64_t ZM_GW_GRACE_SECONDS = 30;
// Without maxstoredpackets in gateway.ini the packet folder keeps at least
// 100 files and room for what every watched agent writes before its local
// agent has sent it: a few statuses of each agent (its NOT_SET, a clear, a
// trend and one more) and the alarm and diagnostic of each of its ping and
// connectivity monitors, all at once in an outage of the whole site.
constexpr size_t ZM_GW_PACKETS_KEPT_MIN = 100;
constexpr size_t ZM_GW_PACKETS_PER_AGENT = 4;
constexpr size_t ZM_GW_PACKETS_PER_ALARMING_MONITOR = 2;
constexpr char ZM_GW_PACKET_FOLDER[] = "data/gateway";

class AlarmManager : public StatusWriter
{
public:
    // With a client the cache runs the exchange before anything else; the
    // factory makes the monitors (none: no monitor is built).
    AlarmManager(const GatewayConfig &config, const HttpClient *client,
                 std::shared_ptr<MonitorFactory> factory);
    // Stops the remover and the monitors, and waits for them to end (tests;
    // the process's manager is never destroyed).
    ~AlarmManager() override;
    AlarmManager(const AlarmManager &) = delete;
    AlarmManager &operator=(const AlarmManager &) = delete;

    void configureMonitors(const std::string &clientId);
    void packetArrived(const std::string &clientId, const Packet &packet);
    void connectionDropped(const std::string &clientId);
    std::vector<std::shared_ptr<Monitor>> monitorsOf(const std::string &clientId) const;

    AgentConfigCache &cache() { return *cache_; }
    const std::string &packetFolder() const { return packetFolder_; }
    void setClockOffset(int64_t seconds) { offset_ = seconds; }
    int64_t clockOffset() const { return offset_.load(); }

    // False when the file could not be written (logged).
    bool writeStatusPacket(const std::string &path, time_t t, char type,
                           const std::vector<std::string> &lines);

    // StatusWriter
    void writeS(const std::vector<std::string> &lines) override;
    void writeT(const std::vector<std::string> &lines) override;
    std::string writeA(const std::vector<std::string> &lines) override;
    void writeD(const std::vector<std::string> &lines, const std::string &packetId) override;
    time_t now() const override;
    std::string gatewayStamp(time_t t) const override;
    std::string serverStamp(time_t t) const override;
    bool graceOver() const override;

private:
    std::string writeNamed(char type, const std::vector<std::string> &lines);
    void removeOldPackets();
    void removeBeyondDefaultBound(std::vector<std::string> names);
    void removerLoop();

    GatewayConfig config_;
    std::shared_ptr<MonitorFactory> factory_;
    std::atomic<int64_t> offset_{0};
    std::unique_ptr<AgentConfigCache> cache_;
    std::string packetFolder_;
    mutable std::mutex lock_;
    std::unordered_map<std::string, std::vector<std::shared_ptr<Monitor>>> monitors_;
    // The ping and connectivity monitors each agent holds, and their sum.
    std::unordered_map<std::string, size_t> alarming_;
    size_t alarmingTotal_ = 0;
    int64_t startMs_ = 0; // the tick count at construction
    ZmEvent packetEvent_ = nullptr;
    std::atomic<bool> stopRemover_{false};
    std::thread remover_;
};

class InterceptorState : public PacketInterceptor
{
public:
    InterceptorState(AlarmManager &manager, std::string peer) : manager_(manager), peer_(std::move(peer)) {}
    void intercept(const Packet &packet, bool fromServer) override;
    std::string clientId() const override { return clientId_; }
    void connectionDropped() override;
    int state() const { return state_; }

private:
    void onLogin(const Packet &packet);
    void onLoginReply(const Packet &reply);
    void onConfigFrame(const Packet &packet);

    AlarmManager &manager_;
    std::string peer_;
    int state_ = 0;
    std::string clientId_, varId_, buffer_;
    // The login's reply is the next packet from the server, if any comes
    // before the agent's next packet; only its 'B' lets a configuration in.
    bool loginPending_ = false;
    bool loginAccepted_ = false;
};

// The first call makes the process's manager and installs its interceptor;
// later calls keep it (its monitors' threads use it) and return it.
AlarmManager *createAlarmManager(const HttpClient *client);
AlarmManager *alarmManager();
std::unique_ptr<PacketInterceptor> makeAlarmInterceptor(const std::string &peer);
