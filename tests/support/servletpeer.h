// Test helper of the gateway's tunnel: the tunnel servlet stand-in
// (tests/peers/tunnel_servlet.py, on the web peer's servers and test CA) as a
// child process with its ports and the tunnel requests it recorded; and
// tinyproxy with Basic authentication.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/httppeer.h"
#include "tests/support/testenv.h"

class ZmServletPeer : public ZmHttpPeer
{
public:
    ZmServletPeer() : ZmHttpPeer("tunnel_servlet.py") {}

    std::string url(const std::string &label = "http", const std::string &host = "127.0.0.1",
                    const std::string &path = "/tunnel") const
    {
        return ZmHttpPeer::url(path, label, host);
    }
    // Tunnel requests in order, each with "channel", "cmd", "len", "body",
    // "session", "status", "reply", "path", "server", "text" (the payload
    // unscrambled), "via" (the Via header a proxy adds, "" without) and
    // "peer" (the client's port: one per connection).
    std::vector<Request> requests() const
    {
        return records({"channel", "cmd", "len", "body", "session", "status", "reply", "path", "server",
                        "via", "text", "peer"});
    }
};

// tinyproxy on a free loopback port with Basic authentication, started per
// test; skipped where tinyproxy is not installed.
class ZmTinyProxy
{
public:
    ZmTinyProxy() = default;
    ZmTinyProxy(const ZmTinyProxy &) = delete;
    ZmTinyProxy &operator=(const ZmTinyProxy &) = delete;
    ~ZmTinyProxy() { zmTestStop(&pid_); }

    static bool installed() { return access(kBinary, X_OK) == 0; }

    bool start(const std::string &user, const std::string &password)
    {
        port_ = zmTestFreePort();
        std::string conf = "Port " + std::to_string(port_) +
                           "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n" + "LogLevel Info\nLogFile \"" +
                           dir_.sub("tinyproxy.log") + "\"\nAllow 127.0.0.1\n" + "BasicAuth " + user + " " +
                           password + "\n";
        zmTestWriteFile(dir_.sub("tinyproxy.conf"), conf);
        pid_ = zmTestSpawn({kBinary, "-d", "-c", dir_.sub("tinyproxy.conf")}, dir_.sub("tinyproxy.out"));
        for (int i = 0; i < 500 && pid_ >= 0; i++) {
            if (listening())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "tinyproxy did not come up: " << zmTestReadFile(dir_.sub("tinyproxy.out"));
        return false;
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string log() const { return zmTestReadFile(dir_.sub("tinyproxy.log")); }

private:
    static constexpr const char *kBinary = "/usr/bin/tinyproxy";

    bool listening() const
    {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(static_cast<uint16_t>(port_));
        bool ok = connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
        close(s);
        return ok;
    }

    ZmTempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};
