// A scripted ICMP echo for the traceroute and monitor tests: a path of
// routers 10.0.0.<ttl> before the target, each echo answered by a script of
// (target, TTL) that tests may change between echoes, and the echoes counted.
// An echo that does not wait is answered at once, or, with holdSilence on,
// an echo the script leaves unanswered stays out until expire() finds its
// time-out passed on the platform clock, as the real one stays out on the
// machine's. And a real path in network namespaces: a client, a router and a
// target.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gateway/httptunnel/traceroute.h"
#include "zm/platform/clock.h"

struct ScriptedReply {
    ZmDword replies = 0; // 0: no answer, with status in the last error's place
    ZmDword status = ZM_IP_REQ_TIMED_OUT;
    std::string address;
    ZmDword rtt = 0;
};

class ScriptedIcmp
{
public:
    using Script = std::function<ScriptedReply(const std::string &target, int ttl)>;

    ScriptedIcmp()
    {
        icmp_.create = [this]() -> ZmIcmpHandle {
            if (!opens_.load())
                return nullptr;
            return reinterpret_cast<ZmIcmpHandle>(&token_);
        };
        icmp_.close = [](ZmIcmpHandle) { return true; };
        icmp_.send = [this](ZmIcmpHandle, uint32_t destination, const void *data, uint16_t size,
                            const ZmIpOptionInfo *options, ZmIcmpEchoReply *reply,
                            ZmDword) -> ZmDword { return answer(destination, data, size, options, reply); };
        icmp_.sendAsync = [this](ZmIcmpHandle, uint32_t destination, const void *data, uint16_t size,
                                 const ZmIpOptionInfo *options, ZmDword timeoutMs, ZmIcmpDone done) {
            ZmIcmpEchoReply reply;
            const ZmDword replies = answer(destination, data, size, options, &reply);
            if (replies == 0 && holdSilence_) {
                std::lock_guard<std::mutex> hold(lock_);
                out_.push_back({zmPlatMonoMs() + timeoutMs, std::move(done)});
                return true;
            }
            if (replies == 0)
                reply.status = ZM_IP_REQ_TIMED_OUT;
            done(replies, reply);
            return true;
        };
        setGatewayIcmp(&icmp_);
    }
    ~ScriptedIcmp() { setGatewayIcmp(nullptr); }

    void setScript(Script script)
    {
        std::lock_guard<std::mutex> hold(lock_);
        script_ = std::move(script);
    }
    // Routers answer up to `routers` hops; the target answers from targetAt
    // (0: never); beyond, silence (a time-out).
    void setPath(int routers, int targetAt, ZmDword rtt = 10)
    {
        setScript([=](const std::string &target, int ttl) {
            if (targetAt > 0 && ttl >= targetAt)
                return ScriptedReply{1, ZM_IP_SUCCESS, target, rtt};
            if (ttl <= routers)
                return ScriptedReply{1, ZM_IP_TTL_EXPIRED_TRANSIT, "10.0.0." + std::to_string(ttl),
                                     static_cast<ZmDword>(ttl)};
            return ScriptedReply{};
        });
    }
    void setAnswering(bool on) { setPath(0, on ? 1 : 0); }
    void setHoldSilence(bool on) { holdSilence_ = on; }
    // Echoes that do not wait, still out.
    size_t out()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return out_.size();
    }
    // Answers, as timed out, the echoes out whose time-out has passed.
    void expire()
    {
        std::vector<ZmIcmpDone> due;
        {
            std::lock_guard<std::mutex> hold(lock_);
            const int64_t now = zmPlatMonoMs();
            for (auto it = out_.begin(); it != out_.end();) {
                if (it->first > now) {
                    ++it;
                    continue;
                }
                due.push_back(std::move(it->second));
                it = out_.erase(it);
            }
        }
        ZmIcmpEchoReply reply;
        reply.status = ZM_IP_REQ_TIMED_OUT;
        for (ZmIcmpDone &done : due)
            done(0, reply);
    }
    void setOpens(bool on) { opens_ = on; }
    int echoes()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return echoes_;
    }
    bool sawBadData()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return badData_;
    }

private:
    ZmDword answer(uint32_t destination, const void *data, uint16_t size, const ZmIpOptionInfo *options,
                   ZmIcmpEchoReply *reply)
    {
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &destination, text, sizeof text);
        bool dataOk = size == ZM_ECHO_DATA_SIZE &&
                      static_cast<const uint8_t *>(data)[0] == ZM_ECHO_DATA_BYTE &&
                      static_cast<const uint8_t *>(data)[size - 1] == ZM_ECHO_DATA_BYTE;
        ScriptedReply r;
        {
            std::lock_guard<std::mutex> hold(lock_);
            ++echoes_;
            badData_ = badData_ || !dataOk;
            r = script_ ? script_(text, options ? options->ttl : 128) : ScriptedReply{};
        }
        *reply = ZmIcmpEchoReply{};
        reply->status = r.status;
        reply->roundTripTime = r.rtt;
        reply->options.ttl = 64;
        in_addr from{};
        inet_pton(AF_INET, r.address.c_str(), &from);
        reply->address = from.s_addr;
        return r.replies;
    }

    GatewayIcmp icmp_;
    std::mutex lock_;
    Script script_;
    int echoes_ = 0;
    bool badData_ = false;
    std::atomic<bool> opens_{true};
    std::atomic<bool> holdSilence_{false};
    std::vector<std::pair<int64_t, ZmIcmpDone>> out_;
    int token_ = 0;
};

// Namespaces <tag>c, <tag>r and <tag>t joined by veth pairs: the client
// 10.<net>.1.1, the router 10.<net>.1.2 and 10.<net>.2.1, the target
// 10.<net>.2.2. Needs root and iproute2; ok() says whether it was built.
class NetnsPath
{
public:
    NetnsPath(const std::string &tag, int net)
    {
        const std::string id = std::to_string(getpid());
        for (const char *role : {"c", "r", "t"})
            ns_.push_back(tag + role + id);
        const std::string n = "10." + std::to_string(net) + ".";
        target_ = n + "2.2";
        routerSide_ = n + "2.1";
        if (geteuid() != 0 || std::system("ip -V >/dev/null 2>&1") != 0)
            return;
        for (const std::string &name : ns_)
            if (!run("ip netns add " + name) || !run("ip -n " + name + " link set lo up"))
                return;
        for (int i = 0; i < 2; i++) {
            const std::string a = "zga" + std::to_string(i), b = "zgb" + std::to_string(i);
            const std::string sub = n + std::to_string(i + 1) + ".";
            if (!run("ip link add " + a + " netns " + ns_[i] + " type veth peer name " + b + " netns " +
                     ns_[i + 1]) ||
                !run("ip -n " + ns_[i] + " addr add " + sub + "1/24 dev " + a) ||
                !run("ip -n " + ns_[i + 1] + " addr add " + sub + "2/24 dev " + b) ||
                !run("ip -n " + ns_[i] + " link set " + a + " up") ||
                !run("ip -n " + ns_[i + 1] + " link set " + b + " up"))
                return;
        }
        ok_ = run("ip -n " + ns_[0] + " route add default via " + n + "1.2") &&
              run("ip -n " + ns_[2] + " route add default via " + routerSide_) &&
              run("ip netns exec " + ns_[1] + " sysctl -qw net.ipv4.ip_forward=1");
    }
    ~NetnsPath()
    {
        for (const std::string &name : ns_)
            run("ip netns del " + name + " 2>/dev/null");
    }
    NetnsPath(const NetnsPath &) = delete;
    NetnsPath &operator=(const NetnsPath &) = delete;

    bool ok() const { return ok_; }
    const std::string &target() const { return target_; }
    // The target's link; taking it down drops the target's route back, so
    // bringing it up sets that again.
    bool setTargetLink(bool up)
    {
        if (!up)
            return run("ip -n " + ns_[2] + " link set zgb1 down");
        return run("ip -n " + ns_[2] + " link set zgb1 up") &&
               run("ip -n " + ns_[2] + " route replace default via " + routerSide_);
    }
    // Moves the calling thread into the client's namespace.
    bool enterClient() const
    {
        int fd = open(("/var/run/netns/" + ns_[0]).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        bool ok = setns(fd, CLONE_NEWNET) == 0;
        close(fd);
        return ok;
    }
    // Runs fn on a thread inside the client's namespace.
    template <typename Fn> bool inClient(Fn fn) const
    {
        bool entered = false;
        std::thread t([&] {
            entered = enterClient();
            if (entered)
                fn();
        });
        t.join();
        return entered;
    }

private:
    static bool run(const std::string &cmd) { return std::system((cmd + " >/dev/null").c_str()) == 0; }
    std::vector<std::string> ns_;
    std::string target_, routerSide_;
    bool ok_ = false;
};
