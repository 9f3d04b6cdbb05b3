#include "agent/netcheck/vathread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "agent/collect/collection.h"
#include "agent/netcheck/vaworker_fixture.h"

namespace
{

class VaThread : public ZmVaWorkerTest
{
protected:
    void TearDown() override
    {
        zmVaThreadPoolStop();
        zmTrendOverrideRunSet(0);
        ZmVaWorkerTest::TearDown();
    }
    void twoDevices(const std::string &vaText)
    {
        setList("VA1\t192.0.2.1\t127.0.0.1\nVA2\t192.0.2.2\t127.0.0.1\n");
        receiveVa("VA1", vaText);
        receiveVa("VA2", vaText);
    }
    void pool(int size)
    {
        char err[ZM_ERR_LEN] = "";
        ASSERT_EQ(zmVaTheadPoolCreate(size, err), 1) << err;
    }
    static void waitIdle()
    {
        for (int i = 0; i < 5000 && zmVaPoolBusy(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_FALSE(zmVaPoolBusy());
    }
    static size_t count(const std::string &text, const std::string &what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    }
    size_t trends() const
    {
        size_t n = 0;
        for (const ZmExtDp &d : vaDps())
            n += d.type == 'T';
        return n;
    }
};

TEST_F(VaThread, ADeviceWaitsForABusyWorkerAndSaysSoOnce)
{
    twoDevices("T0:0\nVZ:0\n");
    pool(1);
    // VA1's echoes wait until the scheduler has waited for a worker.
    std::atomic<bool> release{false};
    std::atomic<int> waits{0};
    zmPlatClockOnSleep([&](int64_t ms) {
        if (ms == 2000) {
            waits++;
            release = true;
            // Give the worker time to finish, so that VA2 waits a few rounds at most.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    zmVaSetEchoFn([&](const char *address, int, int, zmIcmpReply *reply) {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        *reply = zmIcmpReply{};
        reply->status = ZM_IP_SUCCESS;
        std::strcpy(reply->address, address);
        return 1;
    });
    size_t from = logSize();
    zmVaThreadPass();
    waitIdle();
    std::string log = logSince(from);
    EXPECT_EQ(count(log, "Dispatching 'VA1' to thread 0.\n"), 1u);
    EXPECT_EQ(count(log, "Dispatching 'VA2' to thread 0.\n"), 1u);
    EXPECT_EQ(count(log, "No threads available to service request for 'VA2'. Waiting for one to become "
                         "available.\n"),
              1u);
    EXPECT_GE(waits, 1);
    std::string w = workerLog();
    EXPECT_NE(w.find("zmVaWorkerThread(): Giving thread to 'VA1'.\n"), std::string::npos);
    EXPECT_NE(w.find("zmVaWorkerThread(): Releasing thread from 'VA2'.\n"), std::string::npos);
    EXPECT_FALSE(va("VA1")->dev.busy || va("VA2")->dev.busy);
}

TEST_F(VaThread, SendTrendRunsEveryDevicesTrendsAtTheNextPass)
{
    twoDevices("T0:3600\nVZ:0\n");
    pool(2);
    // Two workers sleep at once: nothing here records their sleeps.
    zmPlatClockOnSleep([](int64_t) {});
    echoScript(std::vector<int>(64, 1));
    zmVaThreadPass();
    waitIdle();
    EXPECT_EQ(trends(), 2u);
    // Nothing is due a minute later.
    zmPlatClockAdvance(60 * 1000);
    size_t from = logSize();
    zmVaThreadPass();
    waitIdle();
    EXPECT_EQ(logSince(from).find("Dispatching"), std::string::npos);
    EXPECT_EQ(trends(), 2u);

    zmTrendOverrideRunSet(1);
    zmVaThreadPass();
    waitIdle();
    EXPECT_EQ(trends(), 4u);
    EXPECT_EQ(zmTrendOverrideRun(), 0);
}

TEST_F(VaThread, ADeviceWithEverythingOffStillSendsItsAddressHourly)
{
    setList("VA1\tdevice.example\t127.0.0.1\n");
    receiveVa("VA1", "T0:0\nVz:0\nVO:0\nVP:0\nVG:0\nVI:0\nVK:0\nVM:0\n");
    pool(1);
    zmPlatClockOnSleep([](int64_t) {});
    echoScript({});
    auto metas = [&] {
        std::vector<std::string> out;
        for (const ZmExtDp &d : vaDps())
            if (d.type == 'm')
                out.push_back(d.payload);
        return out;
    };
    zmVaThreadPass();
    waitIdle();
    EXPECT_EQ(metas(), std::vector<std::string>{"VA1\nVAR1\nAgent IP\n192.0.2.1\n"});
    EXPECT_EQ(echoes, 0u);
    zmPlatClockAdvance(1800 * 1000);
    zmVaThreadPass();
    waitIdle();
    EXPECT_EQ(metas().size(), 1u);
    zmPlatClockAdvance(1801 * 1000);
    zmVaThreadPass();
    waitIdle();
    EXPECT_EQ(metas().size(), 2u);
}

} // namespace
