// The payload layouts of the gateway's status packets, and the alarm
// manager's writing and pruning of their files.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "common/logger.h"
#include "common/wholefile.h"
#include "gateway/httptunnel/alarmmanager.h"
#include "gateway/httptunnel/monitor.h"
#include "gateway/httptunnel/tokenizer.h"
#include "zm/platform/platform.h"
#include "zm/platform/winerror.h"

namespace
{
constexpr char kModule[] = "alarmmanager";

// Client id, VAR ID, the packet's own line, then the instant on both clocks.
std::vector<std::string> head(const StatusWriter &w, const MonitorTarget &target, const std::string &third,
                              time_t t)
{
    return {target.clientId, target.varId, third, w.gatewayStamp(t), w.serverStamp(t)};
}

std::string numbered(char tag, long value)
{
    return tag + std::to_string(value);
}

} // namespace

std::string StatusWriter::makeAlarmId() const
{
    std::string stamp = gatewayStamp(now());
    return "gw" + (stamp.size() > 2 ? stamp.substr(2) : std::string());
}

void StatusWriter::writeNotSetStatus(const std::string &clientId, const std::string &varId)
{
    std::vector<std::string> lines = head(*this, {clientId, varId, ""}, "NOT_SET", now());
    lines.insert(lines.end(), {"v", "", "", "J", "", ""});
    writeS(lines);
}

RaisedAlarm StatusWriter::raisePingAlarm(const MonitorTarget &target, int timeoutMs, int attempts)
{
    RaisedAlarm alarm{makeAlarmId(), ""};
    std::vector<std::string> lines = head(*this, target, alarm.alarmId, now());
    lines.insert(lines.end(), {"v", "TIMEOUT[" + target.address + "]", numbered('1', timeoutMs),
                               numbered('9', attempts), ""});
    alarm.packetId = writeA(lines);
    return alarm;
}

void StatusWriter::clearPingAlarm(const MonitorTarget &target, const std::string &alarmId)
{
    std::vector<std::string> lines = head(*this, target, alarmId, now());
    lines.insert(lines.end(), {"v", "TIMEOUT[" + target.address + "]", ""});
    writeS(lines);
}

RaisedAlarm StatusWriter::raiseConnectivityAlarm(const MonitorTarget &target, time_t lastPacket,
                                                 int thresholdSec, int verifyAttempts)
{
    RaisedAlarm alarm{makeAlarmId(), ""};
    std::vector<std::string> lines = head(*this, target, alarm.alarmId, lastPacket);
    long thresholdMs = static_cast<long>(thresholdSec) * 1000;
    lines.insert(lines.end(), {"v", "CONN[" + target.address + "]", numbered('1', thresholdMs),
                               numbered('6', thresholdMs)});
    if (verifyAttempts > 0)
        lines.insert(lines.end(), {"8" + target.address, numbered('9', verifyAttempts)});
    lines.push_back("");
    alarm.packetId = writeA(lines);
    return alarm;
}

void StatusWriter::clearConnectivityAlarm(const MonitorTarget &target, const std::string &alarmId)
{
    std::vector<std::string> lines = head(*this, target, alarmId, now());
    lines.insert(lines.end(), {"v", "CONN[" + target.address + "]", ""});
    writeS(lines);
}

RaisedAlarm StatusWriter::raiseLatencyAlarm(const MonitorTarget &target, int latencyMs, int thresholdMs)
{
    RaisedAlarm alarm{makeAlarmId(), ""};
    std::vector<std::string> lines = head(*this, target, alarm.alarmId, now());
    lines.insert(lines.end(), {"J", "", numbered('1', latencyMs), numbered('6', thresholdMs), ""});
    alarm.packetId = writeA(lines);
    return alarm;
}

void StatusWriter::clearLatencyAlarm(const MonitorTarget &target, const std::string &alarmId)
{
    std::vector<std::string> lines = head(*this, target, alarmId, now());
    lines.insert(lines.end(), {"J", "", ""});
    writeS(lines);
}

void StatusWriter::writeLatencyTrend(const MonitorTarget &target, int latencyMs, int thresholdMs)
{
    time_t t = now();
    std::vector<std::string> lines = {target.clientId,
                                      target.varId,
                                      gatewayStamp(t),
                                      serverStamp(t),
                                      "J",
                                      "",
                                      numbered('1', latencyMs),
                                      numbered('6', thresholdMs),
                                      ""};
    writeT(lines);
}

void StatusWriter::writeDiagnostic(const MonitorTarget &target, const RaisedAlarm &alarm,
                                   const std::string &trace)
{
    std::vector<std::string> lines = head(*this, target, alarm.alarmId, now());
    lines.push_back(trace);
    writeD(lines, alarm.packetId);
}

// --- the files, for the local agent -------------------------------------------

bool AlarmManager::writeStatusPacket(const std::string &path, time_t t, char type,
                                     const std::vector<std::string> &lines)
{
    std::string payload;
    for (const std::string &line : lines)
        payload += line + "\n";
    char head[64];
    std::snprintf(head, sizeof head, "%ld\n%c\n%zu\n", static_cast<long>(t), type, payload.size());
    if (type == 'S' && !packetFolder_.empty())
        zmPlatMakeDirs(packetFolder_);
    // The agent sends every ".dat" it finds: the file gets its name whole.
    const std::string tmp = path.substr(0, path.size() - 4) + ".tmp";
    bool written = !packetFolder_.empty() && zmWholeFileWrite(path, tmp, head + payload) == zmWholeStep::Done;
    if (!written)
        ZM_GWLOG(kModule, "cant open file %s for writing status packet", path.c_str());
    zmSetEvent(packetEvent_);
    return written;
}

std::string AlarmManager::writeNamed(char type, const std::vector<std::string> &lines)
{
    const time_t t = now();
    const std::string id = makeDpId(t);
    writeStatusPacket(packetFolder_ + "/" + id + type + ".dat", t, type, lines);
    return id;
}

void AlarmManager::writeS(const std::vector<std::string> &lines)
{
    writeNamed('S', lines);
}

void AlarmManager::writeT(const std::vector<std::string> &lines)
{
    writeNamed('T', lines);
}

std::string AlarmManager::writeA(const std::vector<std::string> &lines)
{
    return writeNamed('A', lines);
}

void AlarmManager::writeD(const std::vector<std::string> &lines, const std::string &packetId)
{
    writeStatusPacket(packetFolder_ + "/" + packetId + "D.dat", now(), 'D', lines);
}

void AlarmManager::removeOldPackets()
{
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(packetFolder_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dat") == 0)
            names.push_back(name);
    }
    if (ec) {
        zmPlatSetLastError(ec.value() == ENOENT ? static_cast<ZmDword>(ZM_ERROR_PATH_NOT_FOUND)
                                                : static_cast<ZmDword>(ec.value()));
        ZM_GWLOG(kModule, "Can't list files into packets folder");
        logLastError();
        return;
    }
    if (!config_.maxStoredPacketsSet) {
        removeBeyondDefaultBound(std::move(names));
        return;
    }
    const size_t limit = config_.maxStoredPackets < 0 ? 0 : static_cast<size_t>(config_.maxStoredPackets);
    if (names.size() <= limit) {
        ZM_GWDEBUG(kModule, "Files in folder are %d so we do not delete", static_cast<int>(names.size()));
        return;
    }
    std::sort(names.begin(), names.end(), std::greater<std::string>());
    while (names.size() > limit) {
        const std::string path = packetFolder_ + "/" + names.back();
        ZM_GWLOG(kModule, "Removing old not consumed packet %s", path.c_str());
        std::remove(path.c_str());
        names.pop_back();
    }
}

void AlarmManager::removeBeyondDefaultBound(std::vector<std::string> names)
{
    size_t agents = 0, alarming = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        agents = monitors_.size();
        alarming = alarmingTotal_;
    }
    const size_t limit = ZM_GW_PACKETS_KEPT_MIN + ZM_GW_PACKETS_PER_AGENT * agents +
                         ZM_GW_PACKETS_PER_ALARMING_MONITOR * alarming;
    if (names.size() <= limit) {
        ZM_GWDEBUG(kModule, "Files in folder are %d so we do not delete", static_cast<int>(names.size()));
        return;
    }
    // Oldest first; an alarm's A and D share the id and stand together.
    std::sort(names.begin(), names.end());
    std::vector<std::string> statuses;
    std::vector<std::vector<std::string>> alarms;
    for (const std::string &name : names) {
        const bool alarm = name.size() == 19 && (name[14] == 'A' || name[14] == 'D');
        if (!alarm)
            statuses.push_back(name);
        else if (!alarms.empty() && alarms.back().front().compare(0, 14, name, 0, 14) == 0)
            alarms.back().push_back(name);
        else
            alarms.push_back({name});
    }
    size_t excess = names.size() - limit, removedStatuses = 0, removedAlarms = 0;
    auto remove = [this](const std::string &name) {
        return std::remove((packetFolder_ + "/" + name).c_str()) == 0;
    };
    for (size_t i = 0; i < statuses.size() && excess > 0; i++, excess--)
        removedStatuses += remove(statuses[i]);
    for (size_t i = 0; i < alarms.size() && excess > 0; i++) {
        for (const std::string &name : alarms[i])
            removedAlarms += remove(name);
        excess -= std::min(excess, alarms[i].size());
    }
    ZM_GWLOG(
        kModule,
        "Removed %zu old not consumed packets of %zu in %s (%zu statuses, %zu alarm and diagnostic files): "
        "with no maxstoredpackets in gateway.ini it keeps %zu for %zu agents and %zu monitors",
        removedStatuses + removedAlarms, names.size(), packetFolder_.c_str(), removedStatuses, removedAlarms,
        limit, agents, alarming);
}

void AlarmManager::removerLoop()
{
    ZM_GWLOG(kModule, "Packet remover thread started");
    for (;;) {
        zmWaitForSingleObject(packetEvent_, ZM_INFINITE);
        if (stopRemover_)
            return;
        // The event resets itself as the wait returns, so a packet written
        // during this pass brings another pass.
        if (!packetFolder_.empty())
            removeOldPackets();
    }
}
