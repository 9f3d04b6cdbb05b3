// The gateway's relay on loopback: ksgateway -n (a child process, its own
// home and platform root) in front of a minimal tunnel responder of this
// process that answers every POST with 'O'. 10, 100 and 1000 agents, one
// thread each, send as fast as their replies come: a local 'h' (answered by
// the worker) or a tunnelled data point 'D' (one HTTP request each).
// Counters: frames_per_s (replies the agents got), p50_us and p99_us (one
// request to its reply), gw_threads and gw_rss_kb (the gateway's /proc
// status at the end of the run).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/loopback.h"

namespace
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kRunFor = std::chrono::seconds(2);

int freePort()
{
    int port = 0;
    int s = zmBenchListen(&port);
    ::close(s);
    return port;
}

// The tunnel responder: HTTP/1.1 with keep-alive, one thread per connection,
// every request answered "O&0&0&".
class Responder
{
public:
    Responder()
    {
        listener_ = zmBenchListen(&port_);
        std::thread([this] { acceptLoop(); }).detach();
    }
    int port() const { return port_; }

private:
    void acceptLoop()
    {
        for (;;) {
            int c = ::accept(listener_, nullptr, nullptr);
            if (c < 0)
                continue;
            std::thread([c] { serve(c); }).detach();
        }
    }
    static void serve(int c)
    {
        static const char reply[] = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 6\r\n"
                                    "zmsessionid: S1\r\n\r\nO&0&0&";
        std::string buf;
        char chunk[8192];
        for (;;) {
            size_t end;
            while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
                ssize_t r = ::recv(c, chunk, sizeof chunk, 0);
                if (r <= 0) {
                    ::close(c);
                    return;
                }
                buf.append(chunk, static_cast<size_t>(r));
            }
            size_t length = 0;
            std::string head = buf.substr(0, end);
            std::transform(head.begin(), head.end(), head.begin(), ::tolower);
            size_t at = head.find("content-length:");
            if (at != std::string::npos)
                length = std::strtoul(head.c_str() + at + 15, nullptr, 10);
            while (buf.size() < end + 4 + length) {
                ssize_t r = ::recv(c, chunk, sizeof chunk, 0);
                if (r <= 0) {
                    ::close(c);
                    return;
                }
                buf.append(chunk, static_cast<size_t>(r));
            }
            buf.erase(0, end + 4 + length);
            if (::send(c, reply, sizeof reply - 1, MSG_NOSIGNAL) < 0) {
                ::close(c);
                return;
            }
        }
    }
    int listener_ = -1, port_ = 0;
};

// ksgateway -n in a home of its own, for the life of the benchmark program.
class GatewayProcess
{
public:
    explicit GatewayProcess(int responderPort)
    {
        dir_ = fs::temp_directory_path() / ("zm_gwbench_" + std::to_string(getpid()));
        fs::create_directories(dir_ / "home");
        port_ = freePort();
        std::ofstream(dir_ / "home" / "gateway.ini")
            << "serverurl=http://127.0.0.1:" << responderPort << "/tunnel\r\nlistenport=" << port_
            << "\r\ndebug=n\r\nsocktimeout=90000\r\ngatewayid=GW-BENCH\r\n";
        const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path() / "ksgateway";
        pid_ = fork();
        if (pid_ == 0) {
            setenv("ZM_PLATFORM_ROOT", (dir_ / "root").c_str(), 1);
            if (chdir((dir_ / "home").c_str()) != 0)
                _exit(127);
            freopen("/dev/null", "w", stdout);
            execl(exe.c_str(), exe.c_str(), "-n", static_cast<char *>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 200 && !reachable(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~GatewayProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    int port() const { return port_; }
    long status(const char *field) const
    {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(field, 0) == 0)
                return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
        return -1;
    }

private:
    bool reachable() const
    {
        int s = connectTo(port_);
        if (s < 0)
            return false;
        ::close(s);
        return true;
    }

public:
    static int connectTo(int port) { return zmBenchConnect(port); }

private:
    fs::path dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

GatewayProcess &gateway()
{
    static Responder responder;
    static GatewayProcess gw(responder.port());
    return gw;
}

void relay(benchmark::State &state, char command)
{
    const int agents = static_cast<int>(state.range(0));
    GatewayProcess &gw = gateway();
    // The payload of a data point: 100 bytes, already as good as scrambled.
    std::string frame(1, command);
    const size_t len = command == 'h' ? 0 : 100;
    frame += static_cast<char>(len / 256);
    frame += static_cast<char>(len % 256);
    frame += std::string(len, 'd');

    for (auto _ : state) {
        std::vector<int> socks;
        for (int i = 0; i < agents; i++) {
            int s = GatewayProcess::connectTo(gw.port());
            if (s < 0) {
                state.SkipWithError("agent could not connect");
                break;
            }
            socks.push_back(s);
        }
        std::atomic<bool> go{false}, stop{false};
        std::atomic<long> replies{0}, failures{0};
        std::mutex lock;
        std::vector<double> latencies;
        std::vector<std::thread> threads;
        for (int s : socks) {
            threads.emplace_back([&, s] {
                std::vector<double> mine;
                while (!go)
                    std::this_thread::yield();
                char reply[3];
                while (!stop) {
                    auto t0 = Clock::now();
                    if (::send(s, frame.data(), frame.size(), MSG_NOSIGNAL) !=
                            static_cast<ssize_t>(frame.size()) ||
                        !zmBenchRecvAll(s, reply, 3) || reply[0] != 'O') {
                        // The end of the run cuts requests short; only earlier breaks count.
                        if (!stop)
                            failures++;
                        break;
                    }
                    mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
                    replies++;
                }
                std::lock_guard<std::mutex> g(lock);
                latencies.insert(latencies.end(), mine.begin(), mine.end());
            });
        }
        auto started = Clock::now();
        go = true;
        std::this_thread::sleep_for(kRunFor);
        state.counters["gw_threads"] = static_cast<double>(gw.status("Threads:"));
        state.counters["gw_rss_kb"] = static_cast<double>(gw.status("VmRSS:"));
        stop = true;
        for (int s : socks)
            ::shutdown(s, SHUT_RDWR);
        for (auto &t : threads)
            t.join();
        for (int s : socks)
            ::close(s);
        double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        state.SetIterationTime(seconds);
        std::sort(latencies.begin(), latencies.end());
        auto pct = [&](double p) {
            return latencies.empty() ? 0.0 : latencies[static_cast<size_t>(p * (latencies.size() - 1))];
        };
        state.counters["frames_per_s"] = static_cast<double>(replies.load()) / seconds;
        state.counters["p50_us"] = pct(0.50);
        state.counters["p99_us"] = pct(0.99);
        state.counters["failed_agents"] = static_cast<double>(failures.load());
        // Let the workers of this round end before the next one counts threads.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

void BM_GatewayLocalPing(benchmark::State &state)
{
    relay(state, 'h');
}
void BM_GatewayTunnelledDataPoint(benchmark::State &state)
{
    relay(state, 'D');
}
} // namespace

// Each run: 10, 100 and 1000 agents for kRunFor of wall time.
void agentCounts(benchmark::internal::Benchmark *b)
{
    b->Arg(10)->Arg(100)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
}
BENCHMARK(BM_GatewayLocalPing)->Apply(agentCounts);
BENCHMARK(BM_GatewayTunnelledDataPoint)->Apply(agentCounts);
