// The job that installs a new gateway updater: tmp/ksgwupdater.upd in the
// home is the request, and a pass stops the updater's service, swaps the file
// in as the executable and starts the service again.
//   UpdaterReplaceJob          the paths, the service name and the interval
//   UpdaterReplaceJob::pass    one pass (a running updater is only stopped:
//                              the next pass finds it stopped and installs)
//   UpdaterReplaceJob::run     passes with the interval between them, for
//                              ever (or `passes` of them)
//   startUpdaterReplaceJob     a job on its own thread for the life of the
//                              process (the listener's); none, logged, when
//                              the system makes no thread
// The swap is one rename that keeps the old executable's mode and owner
// (zmUpdaterSwapFile); when it fails, the old executable is started again.
// An updater file name that is empty or not a plain name (a separator, ".."),
// and a service or file name longer than 254 characters, install nothing. An
// interval of 0 or less is the default one.
#pragma once

#include <string>

#include "gateway/httptunnel/config.h"
#include "zm/platform/scm.h"

constexpr char ZM_GW_UPDATER_REPLACEMENT[] = "tmp/ksgwupdater.upd";
constexpr int ZM_GW_STOP_TRIES = 5;

class UpdaterReplaceJob
{
public:
    explicit UpdaterReplaceJob(const GatewayConfig &config);

    void pass();
    void run(long passes = -1);

    const std::string &executable() const { return executable_; }
    const std::string &replacement() const { return replacement_; }
    int64_t interval() const { return interval_; }

private:
    // Both handles are open; false when the service could not be stopped.
    bool waitForStopped(ZmScHandle service);
    void install(ZmScHandle service);

    std::string executable_, replacement_, serviceName_;
    int64_t interval_;
    bool usable_;
};

void startUpdaterReplaceJob(const GatewayConfig &config);
