// The payload layouts of the gateway's status packets; the files themselves
// are written by the alarm manager.
#include "gateway/httptunnel/monitor.h"

namespace
{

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
