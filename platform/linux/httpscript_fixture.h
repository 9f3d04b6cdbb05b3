// A scripted HTTP server on the loopback for the tests of the layer's HTTP
// drivers (the WinHTTP stand-in and the libcurl core): each request it reads
// is recorded with the connection that carried it and answered with the
// bytes a responder gives.
#pragma once

#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zm/platform/net.h"

struct Seen {
    std::string line; // request line
    std::vector<std::string> headers;
    std::string body;
    std::string raw;    // the request's bytes as they came
    int connection = 0; // which accepted connection carried it
    std::string header(const std::string &name) const
    {
        for (const std::string &h : headers)
            if (strncasecmp(h.c_str(), (name + ":").c_str(), name.size() + 1) == 0)
                return h.substr(h.find_first_not_of(' ', name.size() + 1));
        return "<none>";
    }
};

// Answers each request with the bytes the responder gives; "" closes the
// connection without an answer, kStall keeps it open and silent, kReset ends
// it with a reset, and an answer after kThenClose is followed by the close.
// An answer after kEndless is a head that body bytes follow for as long as
// the client takes them, one after kLate comes 300 ms late, and the part of
// an answer after kTrickle comes a byte every 20 ms (then the connection
// stays open and silent), and the part after paced(delay, rate) comes after
// delay ms at rate bytes a second (with a pause of pauseMs once pauseAfter of
// its bytes have gone, when given). With answerFirst, a request is answered as soon
// as its head has come and nothing more is read from its connection.
class ScriptedServer
{
public:
    static constexpr const char *kStall = "<stall>";
    static constexpr const char *kReset = "<reset>";
    static constexpr const char *kThenClose = "<then-close>";
    static constexpr const char *kEndless = "<endless>";
    static constexpr const char *kLate = "<late>";
    static constexpr const char *kTrickle = "<trickle>";
    using Responder = std::function<std::string(const Seen &)>;

    static std::string paced(int delayMs, int bytesPerSecond, size_t pauseAfter = 0, int pauseMs = 0)
    {
        return "<paced:" + std::to_string(delayMs) + ":" + std::to_string(bytesPerSecond) + ":" +
               std::to_string(pauseAfter) + ":" + std::to_string(pauseMs) + ">";
    }

    explicit ScriptedServer(Responder r, bool answerFirst = false)
        : respond_(std::move(r)), answerFirst_(answerFirst)
    {
        listener_ = zmNetListen("127.0.0.1", 0, 16);
        port_ = zmNetLocalPort(listener_);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedServer()
    {
        stopping_ = true;
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
        for (auto &t : conns_)
            t.join();
    }
    int port() const { return port_; }
    std::vector<Seen> seen()
    {
        std::lock_guard<std::mutex> lock(mu_);
        return seen_;
    }

private:
    void serve()
    {
        for (int n = 1; !stopping_; n++) {
            int s = accept(listener_, nullptr, nullptr);
            if (s < 0)
                return;
            conns_.emplace_back([this, s, n] { connection(s, n); });
        }
    }
    void connection(int s, int n)
    {
        std::string in;
        char buf[4096];
        for (;;) {
            size_t end;
            while ((end = in.find("\r\n\r\n")) == std::string::npos) {
                long got = recv(s, buf, sizeof buf, 0);
                if (got <= 0) {
                    close(s);
                    return;
                }
                in.append(buf, static_cast<size_t>(got));
            }
            Seen r;
            r.connection = n;
            std::string head = in.substr(0, end);
            in.erase(0, end + 4);
            size_t at = head.find("\r\n");
            r.line = head.substr(0, at);
            while (at != std::string::npos) {
                size_t next = head.find("\r\n", at + 2);
                r.headers.push_back(head.substr(at + 2, next == std::string::npos ? next : next - at - 2));
                at = next;
            }
            size_t length = answerFirst_ ? 0 : std::strtoul(r.header("Content-Length").c_str(), nullptr, 10);
            while (in.size() < length) {
                long got = recv(s, buf, sizeof buf, 0);
                if (got <= 0)
                    break;
                in.append(buf, static_cast<size_t>(got));
            }
            r.body = in.substr(0, length);
            r.raw = head + "\r\n\r\n" + r.body;
            in.erase(0, std::min(length, in.size()));
            {
                std::lock_guard<std::mutex> lock(mu_);
                seen_.push_back(r);
            }
            std::string out = respond_(r);
            if (answerFirst_ && !out.empty() && out != kReset && out.rfind(kThenClose, 0) != 0) {
                send(s, out.data(), out.size(), MSG_NOSIGNAL);
                out = kStall;
            }
            if (out.rfind(kLate, 0) == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                out.erase(0, std::strlen(kLate));
            }
            if (size_t at = out.find(kTrickle); at != std::string::npos) {
                send(s, out.data(), at, MSG_NOSIGNAL);
                for (size_t i = at + std::strlen(kTrickle); i < out.size() && !stopping_; i++) {
                    if (send(s, &out[i], 1, MSG_NOSIGNAL) != 1)
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                out = kStall;
            }
            if (size_t at = out.find("<paced:"); at != std::string::npos) {
                send(s, out.data(), at, MSG_NOSIGNAL);
                const size_t end = out.find('>', at);
                int spec[4] = {};
                const char *field = out.c_str() + at + 7;
                for (int &v : spec) {
                    v = std::atoi(field);
                    field = std::strchr(field, ':') ? std::strchr(field, ':') + 1 : field;
                }
                if (!sendPaced(s, out.substr(end + 1), spec[0], spec[1], static_cast<size_t>(spec[2]),
                               spec[3]))
                    return;
                continue;
            }
            if (out.rfind(kEndless, 0) == 0) {
                endless(s, out.substr(std::strlen(kEndless)));
                return;
            }
            if (out == kStall) {
                while (!stopping_)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (out == kReset) {
                linger l{1, 0};
                setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            }
            if (out.empty() || out == kStall || out == kReset) {
                close(s);
                return;
            }
            bool thenClose = out.rfind(kThenClose, 0) == 0;
            if (thenClose)
                out.erase(0, std::strlen(kThenClose));
            send(s, out.data(), out.size(), MSG_NOSIGNAL);
            if (thenClose) {
                close(s);
                return;
            }
        }
    }

    // Every byte of out, after delayMs, as fast as rate allows, silent for
    // pauseMs once pauseAfter bytes have gone (pauseMs 0: no pause); false
    // (the connection closed) when the client went or the server stops.
    bool sendPaced(int s, const std::string &out, int delayMs, int rate, size_t pauseAfter, int pauseMs)
    {
        using Clock = std::chrono::steady_clock;
        auto start = Clock::now() + std::chrono::milliseconds(delayMs);
        std::this_thread::sleep_until(start);
        bool paused = pauseMs <= 0;
        for (size_t done = 0; done < out.size();) {
            if (stopping_) {
                close(s);
                return false;
            }
            if (!paused && done >= pauseAfter) {
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
                start += std::chrono::milliseconds(pauseMs);
                paused = true;
            }
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            size_t due = std::min(out.size(), static_cast<size_t>(seconds * rate) + 1);
            if (!paused)
                due = std::min(due, pauseAfter);
            if (due > done) {
                long n = send(s, out.data() + done, due - done, MSG_NOSIGNAL);
                if (n <= 0) {
                    close(s);
                    return false;
                }
                done += static_cast<size_t>(n);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    void endless(int s, const std::string &head)
    {
        const std::string block(65536, 'x');
        bool ok = send(s, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<long>(head.size());
        while (ok && !stopping_)
            ok = send(s, block.data(), block.size(), MSG_NOSIGNAL) > 0;
        close(s);
    }

    Responder respond_;
    const bool answerFirst_;
    ZmSocket listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::vector<std::thread> conns_;
    std::mutex mu_;
    std::vector<Seen> seen_;
};

inline std::string answer(const std::string &body, const std::string &extra = "")
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" +
           body;
}
