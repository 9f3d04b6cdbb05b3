#include "gateway/httptunnel/alarmmanager.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "common/logger.h"
#include "gateway/httptunnel/httpclient.h"
#include "gateway/httptunnel/tokenizer.h"
#include "zm/platform/clock.h"
#include "zm/platform/platform.h"

namespace
{
constexpr char kModule[] = "alarmmanager";

std::mutex g_managerLock;
AlarmManager *g_manager = nullptr;

// The first row of a key, when it has exactly n fields.
const CfgRow *firstRow(const AgentCfgEntry &entry, const std::string &key, size_t n, size_t *size)
{
    auto it = entry.rowsByKey.find(key);
    if (it == entry.rowsByKey.end() || it->second.empty())
        return nullptr;
    *size = it->second.front().size();
    return *size == n ? &it->second.front() : nullptr;
}

bool hasFirstRow(const AgentCfgEntry &entry, const std::string &key)
{
    auto it = entry.rowsByKey.find(key);
    return it != entry.rowsByKey.end() && !it->second.empty();
}

bool on(const std::string &field)
{
    return field == "1";
}
int num(const std::string &field)
{
    return std::atoi(field.c_str());
}
} // namespace

AlarmManager::AlarmManager(const GatewayConfig &config, const HttpClient *client,
                           std::shared_ptr<MonitorFactory> factory)
    : config_(config), factory_(std::move(factory))
{
    if (client)
        cache_ = std::make_unique<AgentConfigCache>(*client, [this](int64_t offset) { offset_ = offset; });
    else
        cache_ = std::make_unique<AgentConfigCache>();
    std::string agentHome;
    if (getAgentHome(&agentHome)) {
        packetFolder_ = agentHome + "/" + ZM_GW_PACKET_FOLDER;
        zmPlatMakeDirs(packetFolder_);
    } else {
        ZM_GWLOG(kModule, "No agent home and no gateway home: status packets cannot be written");
    }
    startMs_ = zmPlatMonoMs();
    packetEvent_ = zmCreateEvent(false, false);
    try {
        remover_ = std::thread([this] { removerLoop(); });
    } catch (const std::system_error &e) {
        // The manager and its monitors work without it; the folder is then
        // emptied only by the agent that sends its packets.
        ZM_GWLOG(kModule, "No thread for the packet remover (%s), old packets are not removed",
                 e.code().message().c_str());
    }
    for (const std::string &id : cache_->clientIds())
        configureMonitors(id);
    // A configuration the exchange refused gets its monitors when it comes later.
    cache_->retryRefused([this](const std::string &id) { configureMonitors(id); });
}

AlarmManager::~AlarmManager()
{
    cache_->stopRetries();
    stopRemover_ = true;
    zmSetEvent(packetEvent_);
    if (remover_.joinable())
        remover_.join();
    std::vector<std::weak_ptr<Monitor>> stopped;
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (auto &item : monitors_)
            for (auto &m : item.second) {
                m->stop();
                stopped.push_back(m);
            }
        monitors_.clear();
    }
    // A stopped monitor ends at its next step (an echo's answer, a trace's
    // end) and writes through this manager until then.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (const std::weak_ptr<Monitor> &m : stopped)
        while (!m.expired() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    zmCloseEvent(packetEvent_);
}

void AlarmManager::configureMonitors(const std::string &clientId)
{
    const AgentCfgEntry entry = cache_->getEntry(clientId);
    if (entry.varId.empty()) {
        ZM_GWLOG(kModule, "Can't get a cfg for a missing client %s", clientId.c_str());
        return;
    }
    writeNotSetStatus(clientId, entry.varId);
    const std::vector<CfgRow> ccRows = entry.rows("cc");
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = monitors_.find(clientId);
        if (it != monitors_.end()) {
            for (auto &m : it->second)
                m->stop();
            monitors_.erase(it);
        }
    }
    std::vector<std::shared_ptr<Monitor>> list;
    // The ping and connectivity monitors, the ones started (the latency
    // monitor is not): what may each raise an alarm with its diagnostic.
    size_t alarming = 0;
    auto keep = [&list, &alarming](std::shared_ptr<Monitor> m, bool start) {
        if (!m)
            return;
        if (start) {
            m->start();
            alarming++;
        }
        list.push_back(std::move(m));
    };
    auto target = [&entry](const std::string &address) {
        return MonitorTarget{entry.clientId, entry.varId, address.empty() ? entry.address : address};
    };
    const std::shared_ptr<MonitorFactory> factory = factory_;

    for (const CfgRow &row : ccRows) {
        if (row.size() != 5) {
            ZM_GWLOG(kModule, "Bad cc configuration for %s, varid: %s row size:%d", clientId.c_str(),
                     entry.varId.c_str(), static_cast<int>(row.size()));
            continue;
        }
        if (on(row[0]) && factory)
            keep(factory->makePing(*this, target(row[1]), {num(row[2]), num(row[3]), num(row[4])}), true);
    }

    size_t size = 0;
    if (const CfgRow *ca = firstRow(entry, "ca", 2, &size)) {
        ConnectivitySettings settings;
        settings.thresholdSec = num((*ca)[1]);
        std::string address;
        size_t cbSize = 0;
        const CfgRow *cb = firstRow(entry, "cb", 4, &cbSize);
        if (cb && on((*cb)[0])) {
            settings.pingVerification = true;
            address = (*cb)[1];
            settings.pingRetries = num((*cb)[2]);
            settings.pingTimeoutMs = num((*cb)[3]);
        }
        if (on((*ca)[0]) && factory)
            keep(factory->makeConnectivity(*this, target(address), settings), true);
    } else if (hasFirstRow(entry, "ca")) {
        ZM_GWLOG(kModule, "Bad ca: configuration received from %s varid:%s", clientId.c_str(),
                 entry.varId.c_str());
    }

    if (const CfgRow *cg = firstRow(entry, "cg", 3, &size)) {
        LatencySettings settings;
        settings.alarm = on((*cg)[0]);
        settings.thresholdMs = num((*cg)[1]);
        settings.overtimeMs = num((*cg)[2]);
        std::vector<CfgRow> cm = entry.rows("cm");
        settings.trend = !cm.empty() && !cm.front().empty() && on(cm.front()[0]);
        size_t toSize = 0;
        if (const CfgRow *to = firstRow(entry, "TO", 2, &toSize)) {
            settings.trend = on((*to)[0]);
            settings.trendIntervalSec = num((*to)[1]);
        }
        if (settings.alarm || settings.trend) {
            ZM_GWLOG(kModule, "Enabled latency monitoring alarm:%d trend:%d", settings.alarm ? 1 : 0,
                     settings.trend ? 1 : 0);
            if (factory)
                keep(factory->makeLatency(*this, target(""), settings), false);
        }
    } else if (hasFirstRow(entry, "cg")) {
        ZM_GWLOG(kModule, "Bad cg: configuration received for %s", clientId.c_str());
    }

    std::lock_guard<std::mutex> hold(lock_);
    // A rebuild that raced this one: the later list wins, the other stops.
    auto it = monitors_.find(clientId);
    if (it != monitors_.end())
        for (auto &m : it->second)
            m->stop();
    monitors_[clientId] = std::move(list);
    alarmingTotal_ = alarmingTotal_ - alarming_[clientId] + alarming;
    alarming_[clientId] = alarming;
}

std::vector<std::shared_ptr<Monitor>> AlarmManager::monitorsOf(const std::string &clientId) const
{
    std::lock_guard<std::mutex> hold(lock_);
    auto it = monitors_.find(clientId);
    return it == monitors_.end() ? std::vector<std::shared_ptr<Monitor>>() : it->second;
}

void AlarmManager::packetArrived(const std::string &clientId, const Packet &packet)
{
    for (const auto &m : monitorsOf(clientId))
        if (m->isAlertableOnPacket())
            m->onPacket(packet);
}

void AlarmManager::connectionDropped(const std::string &clientId)
{
    for (const auto &m : monitorsOf(clientId))
        if (m->isAlertableOnPacket())
            m->onConnectionDropped();
}

time_t AlarmManager::now() const
{
    return zmPlatNow();
}

std::string AlarmManager::gatewayStamp(time_t t) const
{
    return localStamp(t);
}

std::string AlarmManager::serverStamp(time_t t) const
{
    return localStamp(t - static_cast<time_t>(offset_.load()));
}

bool AlarmManager::graceOver() const
{
    // Time passed, on the tick count: a step of the wall clock neither
    // lengthens the grace nor ends it early.
    return zmPlatMonoMs() - startMs_ > ZM_GW_GRACE_SECONDS * 1000;
}

// --- the interceptor -------------------------------------------------------

void InterceptorState::onLogin(const Packet &packet)
{
    std::vector<char> plain = packet.payload;
    scramblePayload(&plain);
    std::string text(plain.begin(), plain.end());
    std::string rest = text.size() > 2 ? text.substr(2) : std::string();
    size_t nul = rest.find('\0');
    clientId_ = rest.substr(0, nul);
    varId_.clear();
    if (nul != std::string::npos) {
        std::string after = rest.substr(nul + 1);
        varId_ = after.substr(0, after.find('\0'));
    }
    ZM_GWDEBUG(kModule, "Login Packet Intercepted with cid:%s and varid:%s", clientId_.c_str(),
               varId_.c_str());
    // The monitors follow the agent from its login on, whoever answers it:
    // with the tunnel down the gateway does, and the agent is still there.
    state_ = clientId_.empty() ? 0 : 1;
    loginPending_ = true;
    loginAccepted_ = false;
    ZM_GWDEBUG(kModule, "Switched to state %d with packet L", state_);
}

void InterceptorState::onLoginReply(const Packet &reply)
{
    loginPending_ = false;
    loginAccepted_ = reply.command == 'B';
    if (!loginAccepted_)
        ZM_GWDEBUG(kModule, "Login of cid:%s not accepted (reply %c), no configuration is taken from it",
                   clientId_.c_str(), reply.command);
}

void InterceptorState::onConfigFrame(const Packet &packet)
{
    std::vector<char> plain = packet.payload;
    scramblePayload(&plain);
    if (buffer_.size() + plain.size() > ZM_MESSAGE_MAX) {
        ZM_GWLOG(kModule, "Configuration for client %s over %zu bytes dropped", clientId_.c_str(),
                 ZM_MESSAGE_MAX);
        buffer_.clear();
        state_ = 1;
        return;
    }
    buffer_.append(plain.begin(), plain.end());
    if (plain.size() < ZM_PACKET_MAX) {
        ZM_GWDEBUG(kModule, "Saving new cfg intercepted for client.%s", clientId_.c_str());
        if (manager_.cache().storeCfg(clientId_, varId_, peer_, cfgTextFromWire(buffer_)))
            manager_.configureMonitors(clientId_);
        buffer_.clear();
        state_ = 1;
    }
    ZM_GWDEBUG(kModule, "Switched to state %d with packet B", state_);
}

void InterceptorState::intercept(const Packet &packet, bool fromServer)
{
    const char cmd = packet.command;
    // The worker reads the agent's next packet only after the reply to the
    // last one: a login that got none by then was answered by the gateway.
    if (!fromServer && cmd != 'L')
        loginPending_ = false;
    if (!fromServer && cmd == 'L') {
        onLogin(packet);
    } else if (fromServer && loginPending_) {
        onLoginReply(packet);
    } else if (!fromServer && state_ == 1 && cmd == 'C' && loginAccepted_) {
        buffer_.clear();
        state_ = 2;
        ZM_GWDEBUG(kModule, "Switched to state %d with packet C", state_);
    } else if (state_ == 2 && cmd == 'O') {
        state_ = 1;
        ZM_GWDEBUG(kModule, "Switched to state %d with packet O", state_);
    } else if (state_ == 2 && cmd == 'B') {
        onConfigFrame(packet);
    }
    ZM_GWDEBUG(kModule, "Debugging before passing");
    if (!clientId_.empty()) {
        ZM_GWDEBUG(kModule, "Passing packet '%c' for client %s to alarm manager", cmd, clientId_.c_str());
        manager_.packetArrived(clientId_, packet);
    }
    ZM_GWDEBUG(kModule, "Debugging after passing");
}

void InterceptorState::connectionDropped()
{
    if (!clientId_.empty())
        manager_.connectionDropped(clientId_);
}

// --- the process's manager -------------------------------------------------

AlarmManager *createAlarmManager(const HttpClient *client)
{
    std::lock_guard<std::mutex> hold(g_managerLock);
    if (g_manager) {
        ZM_GWLOG(kModule, "The alarm manager exists already and is kept");
        return g_manager;
    }
    g_manager = new AlarmManager(client->config(), client, monitorFactory());
    setInterceptorFactory(makeAlarmInterceptor);
    return g_manager;
}

AlarmManager *alarmManager()
{
    std::lock_guard<std::mutex> hold(g_managerLock);
    return g_manager;
}

std::unique_ptr<PacketInterceptor> makeAlarmInterceptor(const std::string &peer)
{
    AlarmManager *manager = alarmManager();
    if (!manager)
        return nullptr;
    return std::make_unique<InterceptorState>(*manager, peer);
}
