// Test helper of the HTTP client and the URL checks: the HTTP(S) stand-in
// (tests/peers/httppeer.py) as a child process, its ports, its test CA and
// the requests it recorded. The certificates are made once per test program.
// A peer built on the same servers (another script in tests/peers taking the
// same options) is run the same way.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/cabundle.h"
#include "tests/support/testenv.h"
#include "zm/platform/registry.h"

class ZmHttpPeer
{
public:
    using Request = std::map<std::string, std::string>;

    explicit ZmHttpPeer(std::string script = "httppeer.py") : script_(std::move(script)) {}
    ZmHttpPeer(const ZmHttpPeer &) = delete;
    ZmHttpPeer &operator=(const ZmHttpPeer &) = delete;
    ~ZmHttpPeer() { stop(); }

    // Starts the peer with HTTP and the three HTTPS servers; extra arguments
    // such as {"--route", "/x=503:down"}. False (and a test failure) when it
    // did not come up.
    bool start(const std::vector<std::string> &args = {})
    {
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         sourceDir() + "/tests/peers/" + script_,
                                         "--pki",
                                         pkiDir(),
                                         "--port-file",
                                         dir_.sub("ports.json"),
                                         "--record",
                                         dir_.sub("record.jsonl")};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = zmTestSpawn(argv, dir_.sub("peer.err"));
        if (pid_ < 0) {
            ADD_FAILURE() << "cannot start the HTTP peer";
            return false;
        }
        // The first start of a program makes the certificates, which takes a moment.
        for (int i = 0; i < 3000; i++) {
            std::string ports = zmTestReadFile(dir_.sub("ports.json"));
            if (!ports.empty()) {
                ports_ = ports;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the HTTP peer did not report its ports: " << zmTestReadFile(dir_.sub("peer.err"));
        return false;
    }

    void stop() { zmTestStop(&pid_); }

    // One peer for the whole test program, started on first use and ended
    // when the program exits.
    static ZmHttpPeer &shared()
    {
        static ZmHttpPeer peer;
        if (peer.pid_ < 0)
            peer.start();
        return peer;
    }
    // The names of the tests' resolver seam (zmNetSetResolver): web.test is
    // the loopback, every other name is unknown, as no real resolver would
    // say of web.test.
    static int testNames(const std::string &host, std::string *dotted)
    {
        if (host != "web.test")
            return 11001; // ZM_WSAHOST_NOT_FOUND
        *dotted = "127.0.0.1";
        return 0;
    }

    // The port of "http", "https", "https_foreign" or "https_wronghost".
    int port(const std::string &label = "http") const
    {
        size_t at = ports_.find("\"" + label + "\":");
        return at == std::string::npos ? -1 : std::atoi(ports_.c_str() + at + label.size() + 3);
    }
    std::string url(const std::string &path, const std::string &label = "http",
                    const std::string &host = "127.0.0.1") const
    {
        std::string scheme = label.rfind("https", 0) == 0 ? "https" : "http";
        return scheme + "://" + host + ":" + std::to_string(port(label)) + path;
    }
    // The test CA, and the CA of the foreign certificate.
    static std::string caFile() { return pkiDir() + "/ca.pem"; }
    static std::string otherCaFile() { return pkiDir() + "/other-ca.pem"; }
    // The programs' CA bundle setting names the test CA, and is read again.
    static bool trustCa()
    {
        bool set = zmRegSet("HKLM\\SOFTWARE\\Brightfold\\Zemra", "CaBundle", zmRegValueSz(caFile())) ==
                   ZM_ERROR_SUCCESS;
        zmCaBundleReload();
        return set;
    }

    // Requests recorded (optionally only those of a path), in order; each
    // with "method", "path", "user_agent", "host" and "server".
    std::vector<Request> requests(const std::string &path = "") const
    {
        std::vector<Request> out;
        for (Request &r : records({"method", "path", "user_agent", "host", "server"}))
            if (path.empty() || r["path"] == path)
                out.push_back(std::move(r));
        return out;
    }
    // The recorded requests with the values of these keys (strings, or
    // numbers as their text; "" when missing).
    std::vector<Request> records(const std::vector<std::string> &keys) const
    {
        std::vector<Request> out;
        std::string all = zmTestReadFile(dir_.sub("record.jsonl"));
        for (size_t at = 0; at < all.size();) {
            size_t end = all.find('\n', at);
            if (end == std::string::npos)
                break;
            std::string line = all.substr(at, end - at);
            at = end + 1;
            if (field(line, "event") != "request")
                continue;
            Request r;
            for (const std::string &key : keys)
                r[key] = field(line, key);
            out.push_back(r);
        }
        return out;
    }
    size_t count(const std::string &path = "") const { return requests(path).size(); }

    static std::string sourceDir()
    {
        const char *env = std::getenv("ZM_SOURCE_DIR");
        if (env && *env)
            return env;
        std::string here = __FILE__; // <src>/tests/support/httppeer.h
        return here.substr(0, here.rfind("/tests/support/"));
    }

private:
    static std::string pkiDir()
    {
        static ZmTempDir pki;
        return pki.path();
    }
    // A value of the JSON line: a string with its escapes undone (\\uXXXX
    // below 256 only, as the peers write bytes), or a number as its text.
    static std::string field(const std::string &line, const std::string &key)
    {
        std::string tag = "\"" + key + "\": ";
        size_t at = line.find(tag);
        if (at == std::string::npos)
            return "";
        at += tag.size();
        if (at < line.size() && line[at] != '"')
            return line.substr(at, line.find_first_of(",}", at) - at);
        std::string out;
        for (size_t i = at + 1; i < line.size() && line[i] != '"'; i++) {
            if (line[i] != '\\' || i + 1 >= line.size()) {
                out += line[i];
                continue;
            }
            char e = line[++i];
            if (e == 'u' && i + 4 < line.size()) {
                out += static_cast<char>(std::strtol(line.substr(i + 1, 4).c_str(), nullptr, 16));
                i += 4;
            } else {
                out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
            }
        }
        return out;
    }

    std::string script_;
    ZmTempDir dir_;
    pid_t pid_ = -1;
    std::string ports_;
};
