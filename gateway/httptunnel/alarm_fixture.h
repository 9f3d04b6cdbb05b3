// Shared set-up of the alarm manager's tests: a private platform root with
// the gateway home and the agent home registered, the gateway log, the fake
// clock, and a monitor factory that records what it is asked for.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/logger.h"
#include "gateway/httptunnel/alarmmanager.h"
#include "gateway/httptunnel/tokenizer.h"
#include "gateway/httptunnel/tunnel_fixture.h"
#include "tests/support/testenv.h"
#include "zm/platform/clock.h"
#include "zm/platform/registry.h"

// A monitor that notes its calls in the factory's record.
class RecordingMonitor : public Monitor
{
public:
    RecordingMonitor(StatusWriter &w, MonitorTarget t, bool alertable, std::vector<std::string> *record,
                     std::mutex *lock, std::string name)
        : Monitor(w, std::move(t)), alertable_(alertable), record_(record), lock_(lock),
          name_(std::move(name))
    {
    }
    void start() override { note("start"); }
    void stop() override { note("stop"); }
    bool isAlertableOnPacket() const override { return alertable_; }
    void onPacket(const Packet &p) override { note(std::string("packet ") + p.command); }
    void onConnectionDropped() override { note("dropped"); }

private:
    void note(const std::string &what)
    {
        std::lock_guard<std::mutex> hold(*lock_);
        record_->push_back(name_ + " " + what);
    }
    bool alertable_;
    std::vector<std::string> *record_;
    std::mutex *lock_;
    std::string name_;
};

class RecordingFactory : public MonitorFactory
{
public:
    std::shared_ptr<Monitor> makePing(StatusWriter &w, const MonitorTarget &t, const PingSettings &s) override
    {
        return make(w, t, false,
                    "ping " + t.address + " " + std::to_string(s.intervalSec) + "/" +
                        std::to_string(s.retries) + "/" + std::to_string(s.timeoutMs));
    }
    std::shared_ptr<Monitor> makeConnectivity(StatusWriter &w, const MonitorTarget &t,
                                              const ConnectivitySettings &s) override
    {
        std::string verify = s.pingVerification
                                 ? std::to_string(s.pingRetries) + "/" + std::to_string(s.pingTimeoutMs)
                                 : std::string("off");
        return make(w, t, true, "conn " + t.address + " " + std::to_string(s.thresholdSec) + " " + verify);
    }
    std::shared_ptr<Monitor> makeLatency(StatusWriter &w, const MonitorTarget &t,
                                         const LatencySettings &s) override
    {
        return make(w, t, true,
                    "latency " + t.address + " alarm=" + std::to_string(s.alarm) + " " +
                        std::to_string(s.thresholdMs) + "/" + std::to_string(s.overtimeMs) +
                        " trend=" + std::to_string(s.trend) + "/" + std::to_string(s.trendIntervalSec));
    }
    std::vector<std::string> record()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return record_;
    }
    void clear()
    {
        std::lock_guard<std::mutex> hold(lock_);
        record_.clear();
    }

private:
    std::shared_ptr<Monitor> make(StatusWriter &w, const MonitorTarget &t, bool alertable,
                                  const std::string &name)
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            record_.push_back("make " + name);
        }
        return std::make_shared<RecordingMonitor>(w, t, alertable, &record_, &lock_,
                                                  name.substr(0, name.find(' ')));
    }
    std::mutex lock_;
    std::vector<std::string> record_;
};

class AlarmTest : public ::testing::Test
{
protected:
    static constexpr time_t kNow = 1767268800; // 2026-01-01 12:00:00 UTC

    void SetUp() override
    {
        ASSERT_EQ(zmRegSet("HKLM\\SOFTWARE\\Brightfold\\Gateway", "pwd", zmRegValueSz(home_.sub("gateway"))),
                  ZM_ERROR_SUCCESS);
        ASSERT_EQ(zmRegSet(std::string("HKLM\\") + ZM_AGENT_SERVICE_KEY_GW, "home_dir",
                           zmRegValueSz(home_.sub("agent"))),
                  ZM_ERROR_SUCCESS);
        openProcessLog(home_.sub("gateway.dbg"), false, 0);
        zmPlatClockFake(kNow);
        // The ids run on across the program: each test's start at kNow.
        makeDpIdReset();
    }
    void TearDown() override
    {
        manager_.reset();
        closeLog();
        zmPlatClockReal();
    }
    // maxstoredpackets as gateway.ini sets it.
    AlarmManager &manager(int maxStored = 100)
    {
        GatewayConfig config;
        config.parse("maxstoredpackets=" + std::to_string(maxStored) + "\n");
        manager_ = std::make_unique<AlarmManager>(config, nullptr, factory_);
        return *manager_;
    }
    std::string folder() const { return home_.sub("agent/data/gateway"); }
    // The names in the packet folder, in order.
    std::vector<std::string> packets() const
    {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto &e : std::filesystem::directory_iterator(folder(), ec))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string log() const { return zmTestReadFile(home_.sub("gateway.dbg")); }
    size_t logCount(const std::string &text) const { return zmTestCount(log(), text); }

    ZmTestPlatformRoot root_;
    ZmTempDir home_;
    std::shared_ptr<RecordingFactory> factory_ = std::make_shared<RecordingFactory>();
    std::unique_ptr<AlarmManager> manager_;
};
