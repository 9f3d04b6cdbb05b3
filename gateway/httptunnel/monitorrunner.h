// The one thread on which every ping and connectivity monitor of the gateway
// runs, for all agents at once, with the ICMP echoes they send:
//   MonitorRunner     made by the monitor factory (one a process)
//   start             makes the thread, once; false with the system's reason
//                     when it cannot (the monitor does not run then)
//   post              a step to run on the thread, in order
//   after, cancel     a step due once so many milliseconds have passed (the
//                     platform's tick count); a cancelled step never runs
//   echoes            echoes that answer later through one shared handle,
//                     each answer a step of its own
// Why one thread and echoes that do not wait: a check lasts as long as its
// echoes wait, and in an outage every address makes its echoes wait their
// whole time-out at once. A thread a row grows with the rows; a bounded pool
// of P threads keeps every row on its interval I only while I x P >= rows x
// attempts x time-out, which some count of rows always breaks. Here no step
// waits: the echoes of all rows are out side by side, each row's check takes
// its own attempts x time-out, and its next check is due its own interval
// after its own check ended, at any count of rows. The gateway's monitors
// take two threads whatever the rows or agents: this one and the echo
// handle's own. A step must not wait (writing a status packet is its
// longest work).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gateway/httptunnel/traceroute.h"

class MonitorRunner
{
public:
    using Step = std::function<void()>;
    using TimerId = uint64_t;

    MonitorRunner();
    // The thread ends after the step it runs; steps not yet run are dropped.
    ~MonitorRunner();
    MonitorRunner(const MonitorRunner &) = delete;
    MonitorRunner &operator=(const MonitorRunner &) = delete;

    bool start(std::string *err);
    // Without a thread (start failed or never called) a step is dropped.
    void post(Step step);
    TimerId after(int64_t ms, Step step);
    // False when the step has run, is running or was never set.
    bool cancel(TimerId id);
    // For steps on this runner's thread only.
    LaterEchoes echoes();

private:
    struct Core;
    std::shared_ptr<Core> core_;
};
