// The fake console program (tests/programs/zmfakeconsole) installed under a
// program's name in a test folder: its scripted output per option, and the
// argument vectors and working folders of its runs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/testenv.h"

struct ZmFakeRun {
    std::string cwd;
    std::vector<std::string> args;
};

class ZmFakeConsole
{
public:
    // Copies the fake to path (e.g. <home>/ksagent).
    explicit ZmFakeConsole(std::string path) : path_(std::move(path))
    {
        std::filesystem::copy_file(zmTestBinDir() + "/zmfakeconsole", path_,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    const std::string &path() const { return path_; }
    // What the program prints for the option ("" any option without its own).
    void script(const std::string &option, const std::string &output) const
    {
        zmTestWriteFile(path_ + (option.empty() ? "" : "." + option) + ".out", output);
    }
    std::vector<ZmFakeRun> runs() const
    {
        std::vector<ZmFakeRun> all;
        std::string text = zmTestReadFile(path_ + ".calls");
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            std::string line = text.substr(start, end - start);
            start = end == std::string::npos ? text.size() : end + 1;
            if (line == "run")
                all.emplace_back();
            else if (!all.empty() && line.rfind("cwd:", 0) == 0)
                all.back().cwd = line.substr(4);
            else if (!all.empty() && line.rfind("arg:", 0) == 0)
                all.back().args.push_back(line.substr(4));
        }
        return all;
    }
    // How many runs had this first argument.
    int count(const std::string &firstArg) const
    {
        int n = 0;
        for (const ZmFakeRun &r : runs())
            n += !r.args.empty() && r.args[0] == firstArg;
        return n;
    }

private:
    std::string path_;
};
