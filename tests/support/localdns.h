// Test helper: a DNS server of the test's own (dnsmasq) on a free loopback
// port that serves only the records given and answers NXDOMAIN for any other
// name under .test. Point the NameServer setting at server().
#pragma once

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/testenv.h"

class ZmLocalDns
{
public:
    ZmLocalDns() = default;
    ZmLocalDns(const ZmLocalDns &) = delete;
    ZmLocalDns &operator=(const ZmLocalDns &) = delete;
    ~ZmLocalDns() { stop(); }

    // records: dnsmasq options such as "--host-record=web.test,127.0.0.9".
    // False with a reason when dnsmasq cannot be run here.
    bool start(const std::string &folder, const std::vector<std::string> &records, std::string *why)
    {
        const char *exe = "/usr/sbin/dnsmasq";
        if (access(exe, X_OK) != 0) {
            *why = std::string(exe) + " is not installed (Debian package dnsmasq-base)";
            return false;
        }
        for (int attempt = 0; attempt < 3; attempt++) {
            port_ = zmTestFreePort();
            std::vector<std::string> args = {
                exe,
                "--no-daemon",
                "--conf-file=/dev/null",
                "--port=" + std::to_string(port_),
                "--listen-address=127.0.0.1",
                "--bind-interfaces",
                "--no-resolv",
                "--no-hosts",
                "--user=root",
                "--pid-file=" + folder + "/dnsmasq.pid",
                "--dhcp-leasefile=" + folder + "/dnsmasq.leases",
                "--log-facility=" + folder + "/dnsmasq.log",
                "--local=/test/",
            };
            args.insert(args.end(), records.begin(), records.end());
            if (getuid() != 0)
                args.erase(std::find(args.begin(), args.end(), "--user=root"));
            // Its start-up chatter goes to a file, not into the test output.
            pid_ = zmTestSpawn(args, folder + "/dnsmasq.out");
            if (pid_ < 0) {
                *why = "dnsmasq could not be started";
                return false;
            }
            for (int i = 0; i < 150; i++) {
                // Another test's dnsmasq may hold the same free port for a
                // moment: the port answering is not enough, ours must say
                // that it started (it binds before it says so).
                if (zmTestReadFile(folder + "/dnsmasq.log").find("started, version") != std::string::npos &&
                    tcpAccepts(port_))
                    return true;
                int status;
                if (waitpid(pid_, &status, WNOHANG) == pid_) {
                    pid_ = -1;
                    break; // the port was taken meanwhile: try another
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            stop();
        }
        *why = "dnsmasq did not come up; see its log in the test folder";
        return false;
    }
    void stop() { zmTestStop(&pid_); }
    int port() const { return port_; }
    // The NameServer value that points at it.
    std::string server() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    static bool tcpAccepts(int port)
    {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = s >= 0 && connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
        if (s >= 0)
            close(s);
        return ok;
    }

    pid_t pid_ = -1;
    int port_ = 0;
};
