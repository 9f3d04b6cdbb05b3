// The SNMP test devices for C++ tests and benchmarks: tests/peers/snmppeer.py
// runs snmpd on loopback and a free UDP port in a folder of its own (the
// names and secrets below are the ones it configures); tests/peers/snmpstub.py
// is a device that misbehaves as a broken one might.
#pragma once

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/testenv.h"

namespace zmsnmptest
{
inline const char *const kCommunity = "zm-public";
inline const char *const kLimited = "zm-limited"; // sees only kTableRoot
inline const char *const kMd5User = "zmmd5user";
inline const char *const kMd5Pass = "md5 pass phrase";
inline const char *const kShaUser = "zmshauser";
inline const char *const kShaPass = "sha pass phrase";
inline const char *const kDesPass = "des pass phrase";
inline const char *const kTableRoot = ".1.3.6.1.4.1.99999";
inline const char *const kSysName = ".1.3.6.1.2.1.1.5.0";
inline const char *const kSysNameValue = "zm-test-device";
} // namespace zmsnmptest

class ZmSnmpPeer
{
public:
    ZmSnmpPeer() = default;
    ZmSnmpPeer(const ZmSnmpPeer &) = delete;
    ~ZmSnmpPeer() { stop(); }

    // Rows of OID, type (as snmpd's pass scripts name them) and value below
    // the table root; may be rewritten while the peer runs.
    struct Row {
        std::string oid, type, value;
    };
    void setTable(const std::vector<Row> &rows)
    {
        std::string text;
        for (const Row &r : rows)
            text += r.oid + "\t" + r.type + "\t" + r.value + "\n";
        zmTestWriteFile(dir_.sub("table.tsv.tmp"), text);
        std::rename(dir_.sub("table.tsv.tmp").c_str(), dir_.sub("table.tsv").c_str());
    }

    // Starts snmpd (maxMessage > 0: the largest answer it sends; rows below
    // each of roots served from the table too). The port, or -1 when it did
    // not come up.
    int start(int maxMessage = 0, const std::vector<std::string> &roots = {})
    {
        if (!zmTestReadFile(dir_.sub("table.tsv")).size())
            setTable({});
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         zmTestSourceDir() + "/tests/peers/snmppeer.py",
                                         "--dir",
                                         dir_.sub("snmpd"),
                                         "--port-file",
                                         dir_.sub("port"),
                                         "--table",
                                         dir_.sub("table.tsv")};
        if (maxMessage > 0) {
            argv.push_back("--max-message");
            argv.push_back(std::to_string(maxMessage));
        }
        for (const std::string &root : roots) {
            argv.push_back("--pass-root");
            argv.push_back(root);
        }
        pid_ = zmTestSpawn(argv, dir_.sub("peer.err"));
        if (pid_ < 0)
            return -1;
        for (int i = 0; i < 2000; i++) {
            std::istringstream in(zmTestReadFile(dir_.sub("port")));
            if (in >> port_ >> des_)
                return port_;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    void stop() { zmTestStop(&pid_); }

    int port() const { return port_; }
    // Whether snmpd took the DES privacy protocol of its version-3 user.
    bool desWorks() const { return des_ != 0; }
    // The requests snmpd has received so far (one log line each).
    int requests() const
    {
        std::string log = zmTestReadFile(dir_.sub("snmpd/snmpd.log"));
        int n = 0;
        for (size_t at = log.find("Connection from"); at != std::string::npos;
             at = log.find("Connection from", at + 1))
            n++;
        return n;
    }
    std::string errors() const { return zmTestReadFile(dir_.sub("peer.err")); }

private:
    ZmTempDir dir_;
    pid_t pid_ = -1;
    int port_ = -1;
    int des_ = 0;
};

// The misbehaving device of tests/peers/snmpstub.py (any community).
class ZmSnmpStub
{
public:
    ZmSnmpStub() = default;
    ZmSnmpStub(const ZmSnmpStub &) = delete;
    ~ZmSnmpStub() { zmTestStop(&pid_); }

    // Starts it with its mode and further arguments; the port, or -1.
    int start(const std::string &mode, const std::vector<std::string> &args = {})
    {
        std::vector<std::string> argv = {"/usr/bin/python3", zmTestSourceDir() + "/tests/peers/snmpstub.py",
                                         "--port-file",      dir_.sub("port"),
                                         "--mode",           mode};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = zmTestSpawn(argv, dir_.sub("stub.err"));
        for (int i = 0; pid_ > 0 && i < 1000; i++) {
            int port = std::atoi(zmTestReadFile(dir_.sub("port")).c_str());
            if (port > 0)
                return port;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    std::string errors() const { return zmTestReadFile(dir_.sub("stub.err")); }

private:
    ZmTempDir dir_;
    pid_t pid_ = -1;
};
