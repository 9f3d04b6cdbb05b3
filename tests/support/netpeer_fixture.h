// Test helper of the server link: the NetServer stand-in
// (tests/peers/netserver.py) as a child process with scripted replies and
// what it recorded (its JSON-lines file). The agent's tests and the agent
// manager's connection tests both run it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "common/base64.h"
#include "common/home_fixture.h"
#include "common/memory.h"
#include "common/strings.h"
#include "common/wire/frame.h"
#include "tests/support/testenv.h"
#include "zm/platform/net.h"

extern char **environ;

// One event of the record: every value as text (strings decoded, numbers
// and true/false as written, null as "").
using ZmPeerEvent = std::map<std::string, std::string>;

inline ZmPeerEvent zmPeerParseLine(const std::string &line)
{
    ZmPeerEvent ev;
    size_t i = 0;
    auto skip = [&] {
        while (i < line.size() && (line[i] == ' ' || line[i] == ',' || line[i] == '{' || line[i] == '}'))
            i++;
    };
    auto text = [&]() {
        std::string out;
        for (i++; i < line.size() && line[i] != '"'; i++) {
            if (line[i] != '\\') {
                out += line[i];
                continue;
            }
            char e = line[++i];
            if (e == 'n')
                out += '\n';
            else if (e == 't')
                out += '\t';
            else if (e == 'r')
                out += '\r';
            else if (e == 'u') {
                // The record holds the payload's text: a character is its
                // UTF-8 bytes again, one beyond U+FFFF written as a pair.
                unsigned long c = std::stoul(line.substr(i + 1, 4), nullptr, 16);
                i += 4;
                if (c >= 0xD800 && c < 0xDC00 && line.compare(i + 1, 2, "\\u") == 0) {
                    unsigned long low = std::stoul(line.substr(i + 3, 4), nullptr, 16);
                    if (low >= 0xDC00 && low < 0xE000) {
                        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                        i += 6;
                    }
                }
                if (c < 0x80) {
                    out += static_cast<char>(c);
                } else if (c < 0x800) {
                    out += static_cast<char>(0xC0 | (c >> 6));
                    out += static_cast<char>(0x80 | (c & 0x3F));
                } else if (c < 0x10000) {
                    out += static_cast<char>(0xE0 | (c >> 12));
                    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (c & 0x3F));
                } else {
                    out += static_cast<char>(0xF0 | (c >> 18));
                    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (c & 0x3F));
                }
            } else
                out += e;
        }
        i++;
        return out;
    };
    for (skip(); i < line.size() && line[i] == '"'; skip()) {
        std::string key = text();
        while (i < line.size() && (line[i] == ':' || line[i] == ' '))
            i++;
        if (i < line.size() && line[i] == '"') {
            ev[key] = text();
        } else {
            size_t end = line.find_first_of(",}", i);
            std::string v = line.substr(i, end - i);
            ev[key] = v == "null" ? "" : v;
            i = end;
        }
    }
    return ev;
}

class ZmNetPeer
{
public:
    ZmNetPeer() = default;
    ZmNetPeer(const ZmNetPeer &) = delete;
    ~ZmNetPeer() { stop(); }

    // Starts the peer with these extra arguments (e.g. {"--script", "L w"});
    // port 0 lets it choose. Returns its port.
    int start(const std::vector<std::string> &args, int port = 0)
    {
        std::string src = sourceDir();
        std::vector<std::string> argv = {"/usr/bin/python3", src + "/tests/peers/netserver.py",
                                         "--port",           std::to_string(port),
                                         "--port-file",      dir_.sub("port"),
                                         "--record",         dir_.sub("record.jsonl")};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = zmTestSpawn(argv, dir_.sub("peer.err"));
        if (pid_ < 0) {
            ADD_FAILURE() << "cannot start the NetServer peer";
            return -1;
        }
        for (int i = 0; i < 1000; i++) {
            std::string p = zmTestReadFile(dir_.sub("port"));
            if (!p.empty()) {
                port_ = std::atoi(p.c_str());
                return port_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the NetServer peer did not report its port";
        return -1;
    }

    void stop() { zmTestStop(&pid_); }

    int port() const { return port_; }

    std::vector<ZmPeerEvent> events() const
    {
        std::vector<ZmPeerEvent> out;
        std::string all = zmTestReadFile(dir_.sub("record.jsonl"));
        for (size_t at = 0; at < all.size();) {
            size_t end = all.find('\n', at);
            if (end == std::string::npos)
                break; // a line still being written
            out.push_back(zmPeerParseLine(all.substr(at, end - at)));
            at = end + 1;
        }
        return out;
    }

    // Messages received (optionally only those of a command), in order.
    std::vector<ZmPeerEvent> messages(const std::string &cmd = "") const
    {
        std::vector<ZmPeerEvent> out;
        for (ZmPeerEvent &e : events())
            if (e["event"] == "message" && (cmd.empty() || e["cmd"] == cmd))
                out.push_back(e);
        return out;
    }
    std::vector<ZmPeerEvent> logins() const
    {
        std::vector<ZmPeerEvent> out;
        for (ZmPeerEvent &e : events())
            if (e["event"] == "login")
                out.push_back(e);
        return out;
    }
    int connections() const
    {
        int n = 0;
        for (ZmPeerEvent &e : events())
            n += e["event"] == "open";
        return n;
    }
    // Waits (real time) until every connection the peer saw has closed;
    // then the record is complete.
    bool waitAllClosed(int ms = 5000) const
    {
        for (int i = 0; i < ms / 10; i++) {
            int open = 0;
            for (ZmPeerEvent &e : events())
                open += e["event"] == "open" ? 1 : e["event"] == "close" ? -1 : 0;
            if (open == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Waits until `count` messages of cmd are recorded.
    bool waitMessages(const std::string &cmd, size_t count, int ms = 5000) const
    {
        for (int i = 0; i < ms / 10; i++) {
            if (messages(cmd).size() >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    static std::string raw(const ZmPeerEvent &msg)
    {
        auto it = msg.find("raw_b64");
        if (it == msg.end() || it->second.empty())
            return "";
        int n = 0;
        unsigned char *bytes = zmBase64Decode(it->second.c_str(), static_cast<int>(it->second.size()), &n);
        std::string out(reinterpret_cast<char *>(bytes), bytes ? n : 0);
        zmFreeMemory(bytes);
        return out;
    }

    static std::string sourceDir() { return zmTestSourceDir(); }

private:
    ZmTempDir dir_;
    pid_t pid_ = -1;
    int port_ = -1;
};
