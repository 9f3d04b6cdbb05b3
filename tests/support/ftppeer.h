// Test helper of the support channel: the FTP-over-TLS stand-in
// (tests/peers/ftppeer.py, pyftpdlib with the HTTP peer's test CA), or a
// plain FTP server, as a child process, with an account the test names and
// a folder it serves; it records the commands it was sent.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/httppeer.h"
#include "tests/support/testenv.h"

class ZmFtpPeer
{
public:
    ZmFtpPeer() = default;
    ZmFtpPeer(const ZmFtpPeer &) = delete;
    ZmFtpPeer &operator=(const ZmFtpPeer &) = delete;
    ~ZmFtpPeer() { zmTestStop(&pid_); }

    // The account's folder is root() unless the test names one; readRate
    // (bytes a second, 0 for no limit) is how fast it takes an upload.
    bool start(const std::string &user, const std::string &password, bool plain = false,
               const std::string &folder = "", int readRate = 0)
    {
        root_ = folder.empty() ? dir_.sub("root") : folder;
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         ZmHttpPeer::sourceDir() + "/tests/peers/ftppeer.py",
                                         "--root",
                                         root(),
                                         "--pki",
                                         pkiFolder(),
                                         "--user",
                                         user,
                                         "--password",
                                         password,
                                         "--port-file",
                                         dir_.sub("port.json"),
                                         "--record",
                                         dir_.sub("commands.txt")};
        if (plain)
            argv.push_back("--plain");
        if (readRate > 0) {
            argv.push_back("--read-rate");
            argv.push_back(std::to_string(readRate));
        }
        zmTestWriteFile(root() + "/.keep", "");
        pid_ = zmTestSpawn(argv, dir_.sub("peer.err"));
        for (int i = 0; i < 3000 && pid_ >= 0; i++) {
            std::string text = zmTestReadFile(dir_.sub("port.json"));
            size_t at = text.find(':');
            if (at != std::string::npos) {
                port_ = std::atoi(text.c_str() + at + 1);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the FTP peer did not come up: " << zmTestReadFile(dir_.sub("peer.err"));
        return false;
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    // The folder the account sees as its root.
    std::string root() const { return root_; }
    std::string errors() const { return zmTestReadFile(dir_.sub("peer.err")); }
    // The commands received so far, one a line ("USER name", "PASS", "MKD x").
    std::string commands() const { return zmTestReadFile(dir_.sub("commands.txt")); }

private:
    // The HTTP peer's certificate folder (made there on its first start).
    static std::string pkiFolder()
    {
        std::string ca = ZmHttpPeer::caFile();
        return ca.substr(0, ca.rfind('/'));
    }

    ZmTempDir dir_;
    std::string root_;
    pid_t pid_ = -1;
    int port_ = 0;
};
