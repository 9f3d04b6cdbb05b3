// Xvfb for tests that need an X display: it picks a free display itself,
// names it on standard output, and the helper sets $DISPLAY to it.
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>
#include <sys/types.h>
#include <thread>

#include "tests/support/testenv.h"

// Xvfb on a display of its own, 100x60 in true colour.
class ZmXvfb
{
public:
    // Xvfb picks a free display itself and names it on standard output.
    bool start()
    {
        pid_ =
            zmTestSpawn({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "100x60x24", "-nolisten", "tcp"},
                        dir_.sub("xvfb.out"));
        for (int i = 0; i < 500 && pid_ > 0; ++i) {
            std::string out = zmTestReadFile(dir_.sub("xvfb.out"));
            for (size_t at = 0; at < out.size();) {
                size_t end = out.find('\n', at);
                if (end == std::string::npos)
                    break;
                std::string line = out.substr(at, end - at);
                at = end + 1;
                if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
                    display_ = ":" + line;
                    setenv("DISPLAY", display_.c_str(), 1);
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    ~ZmXvfb() { zmTestStop(&pid_); }

private:
    ZmTempDir dir_;
    std::string display_;
    pid_t pid_ = -1;
};
