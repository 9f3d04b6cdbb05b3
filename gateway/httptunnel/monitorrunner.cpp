#include "gateway/httptunnel/monitorrunner.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zm/platform/clock.h"
#include "zm/platform/event.h"
#include "zm/platform/thread.h"
#include "zm/platform/winerror.h"

struct MonitorRunner::Core {
    std::mutex mu;
    std::deque<Step> posted;
    std::map<std::pair<int64_t, TimerId>, Step> timers; // by due time, then id
    std::unordered_map<TimerId, int64_t> dueOf;
    TimerId lastId = 0;
    ZmEvent wake = zmCreateEvent(false, false);
    bool running = false, stopping = false;
    // The runner's thread only: the shared echo handle and the entry points
    // that made it.
    ZmIcmpHandle handle = nullptr;
    const GatewayIcmp *handleIcmp = nullptr;

    ~Core() { zmCloseEvent(wake); }

    // False (the step is dropped) when no thread runs it.
    bool push(Step &step)
    {
        std::lock_guard<std::mutex> hold(mu);
        if (!running || stopping)
            return false;
        posted.push_back(std::move(step));
        zmSetEvent(wake);
        return true;
    }

    ZmIcmpHandle openHandle()
    {
        const GatewayIcmp *icmp = &gatewayIcmp();
        if (handle && handleIcmp == icmp)
            return handle;
        // Entry points changed (tests): a scripted one's handle is left as
        // it is, since what made it may be gone.
        if (handle && isPlatformIcmp(handleIcmp))
            handleIcmp->close(handle);
        handle = icmp->create();
        handleIcmp = icmp;
        return handle;
    }

    void loop()
    {
        for (;;) {
            std::deque<Step> ready;
            ZmDword waitMs = ZM_INFINITE;
            {
                std::lock_guard<std::mutex> hold(mu);
                if (stopping)
                    break;
                ready.swap(posted);
                const int64_t now = zmPlatMonoMs();
                while (!timers.empty() && timers.begin()->first.first <= now) {
                    ready.push_back(std::move(timers.begin()->second));
                    dueOf.erase(timers.begin()->first.second);
                    timers.erase(timers.begin());
                }
                if (ready.empty() && !timers.empty())
                    waitMs = static_cast<ZmDword>(
                        std::clamp<int64_t>(timers.begin()->first.first - now, 1, 0x7FFFFFFF));
            }
            if (ready.empty()) {
                zmWaitForSingleObject(wake, waitMs);
                continue;
            }
            for (Step &step : ready)
                step();
        }
        // Closing the handle answers what is still out; those answers find
        // the runner stopping and are dropped.
        if (handle && isPlatformIcmp(handleIcmp))
            handleIcmp->close(handle);
        handle = nullptr;
        std::deque<Step> left;
        std::map<std::pair<int64_t, TimerId>, Step> unrun;
        {
            std::lock_guard<std::mutex> hold(mu);
            left.swap(posted);
            unrun.swap(timers);
            dueOf.clear();
        }
    }
};

MonitorRunner::MonitorRunner() : core_(std::make_shared<Core>()) {}

MonitorRunner::~MonitorRunner()
{
    std::lock_guard<std::mutex> hold(core_->mu);
    core_->stopping = true;
    zmSetEvent(core_->wake);
}

bool MonitorRunner::start(std::string *err)
{
    std::lock_guard<std::mutex> hold(core_->mu);
    if (core_->running)
        return true;
    std::shared_ptr<Core> core = core_;
    if (!zmCreateThread([core] { core->loop(); }, err))
        return false;
    core_->running = true;
    return true;
}

void MonitorRunner::post(Step step)
{
    if (!core_->push(step))
        step = nullptr; // dropped outside the lock: it may hold the last of a monitor
}

MonitorRunner::TimerId MonitorRunner::after(int64_t ms, Step step)
{
    std::lock_guard<std::mutex> hold(core_->mu);
    if (!core_->running || core_->stopping)
        return 0;
    const TimerId id = ++core_->lastId;
    const int64_t due = zmPlatMonoMs() + std::max<int64_t>(ms, 0);
    core_->timers.emplace(std::make_pair(due, id), std::move(step));
    core_->dueOf[id] = due;
    zmSetEvent(core_->wake);
    return id;
}

bool MonitorRunner::cancel(TimerId id)
{
    Step dropped;
    std::lock_guard<std::mutex> hold(core_->mu);
    auto it = core_->dueOf.find(id);
    if (it == core_->dueOf.end())
        return false;
    auto timer = core_->timers.find(std::make_pair(it->second, id));
    dropped = std::move(timer->second);
    core_->timers.erase(timer);
    core_->dueOf.erase(it);
    return true;
}

LaterEchoes MonitorRunner::echoes()
{
    Core *core = core_.get();
    std::weak_ptr<Core> weak = core_;
    LaterEchoes echoes;
    echoes.open = [core] { return core->openHandle() != nullptr; };
    echoes.send = [core, weak](uint32_t destination, const ZmIpOptionInfo *options, ZmDword timeoutMs,
                               ZmIcmpDone answer) {
        ZmIcmpHandle h = core->openHandle();
        if (!h)
            return false;
        if (!core->handleIcmp->sendAsync) {
            zmPlatSetLastError(ZM_ERROR_INVALID_PARAMETER);
            return false;
        }
        static const std::vector<uint8_t> data(ZM_ECHO_DATA_SIZE, ZM_ECHO_DATA_BYTE);
        return core->handleIcmp->sendAsync(
            h, destination, data.data(), ZM_ECHO_DATA_SIZE, options, timeoutMs,
            [weak, answer = std::move(answer)](ZmDword replies, const ZmIcmpEchoReply &reply) {
                std::shared_ptr<Core> alive = weak.lock();
                if (!alive)
                    return;
                Step step = [answer, replies, reply] { answer(replies, reply); };
                alive->push(step);
            });
    };
    return echoes;
}
