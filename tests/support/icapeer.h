// Test helper of the ICA checker: the ICA listener stand-in
// (tests/peers/icapeer.py) as a child process, with its ports by label and
// the connections it recorded.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/testenv.h"

class ZmIcaPeer
{
public:
    ZmIcaPeer() = default;
    ZmIcaPeer(const ZmIcaPeer &) = delete;
    ZmIcaPeer &operator=(const ZmIcaPeer &) = delete;
    ~ZmIcaPeer() { stop(); }

    // listeners: "LABEL=BEHAVIOUR[:MS]"; none gives one per behaviour,
    // labelled with its name. False (and a test failure) when it did not
    // come up.
    bool start(const std::vector<std::string> &listeners = {})
    {
        std::vector<std::string> argv = {"/usr/bin/python3", sourceDir() + "/tests/peers/icapeer.py",
                                         "--port-file",      dir_.sub("ports.json"),
                                         "--record",         dir_.sub("record.jsonl")};
        for (const std::string &l : listeners) {
            argv.push_back("--listen");
            argv.push_back(l);
        }
        pid_ = zmTestSpawn(argv, dir_.sub("peer.err"));
        if (pid_ < 0) {
            ADD_FAILURE() << "cannot start the ICA peer";
            return false;
        }
        for (int i = 0; i < 1000; i++) {
            std::string ports = zmTestReadFile(dir_.sub("ports.json"));
            if (!ports.empty()) {
                ports_ = ports;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the ICA peer did not report its ports: " << zmTestReadFile(dir_.sub("peer.err"));
        return false;
    }
    void stop() { zmTestStop(&pid_); }

    // One peer for the whole test program, started on first use with the
    // listeners of that use (none: one per behaviour) and ended when the
    // program exits.
    static ZmIcaPeer &shared(const std::vector<std::string> &listeners = {})
    {
        static ZmIcaPeer peer;
        if (peer.pid_ < 0)
            peer.start(listeners);
        return peer;
    }

    // The port of a label, -1 when it has none.
    int port(const std::string &label = "greeting") const
    {
        size_t at = ports_.find("\"" + label + "\":");
        return at == std::string::npos ? -1 : std::atoi(ports_.c_str() + at + label.size() + 3);
    }
    // Connections of a label (all: empty) recorded so far.
    size_t count(const std::string &label = "") const
    {
        std::string all = zmTestReadFile(dir_.sub("record.jsonl"));
        std::string tag = "\"label\": \"" + label + "\"";
        size_t n = 0;
        for (size_t at = 0; (at = all.find(label.empty() ? "\"event\"" : tag, at)) != std::string::npos; at++)
            n++;
        return n;
    }

private:
    static std::string sourceDir()
    {
        const char *env = std::getenv("ZM_SOURCE_DIR");
        if (env && *env)
            return env;
        std::string here = __FILE__; // <src>/tests/support/icapeer.h
        return here.substr(0, here.rfind("/tests/support/"));
    }

    ZmTempDir dir_;
    pid_t pid_ = -1;
    std::string ports_;
};
