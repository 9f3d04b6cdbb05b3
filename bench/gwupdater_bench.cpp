// The gateway updater's update server under load: scripted agent updaters
// that fetch one 20 MB bundle at once from a pool of 30 client threads
// (total MB/s, seconds per served client, busy answers), and the rate of
// update checks on one connection.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "common/crc32.h"
#include "common/home.h"
#include "common/log.h"
#include "common/password.h"
#include "common/wire/frame.h"
#include "tests/support/testenv.h"
#include "updaters/core/download.h"
#include "updaters/gatewayUpdate/lists.h"
#include "updaters/gatewayUpdate/server.h"

namespace
{
constexpr size_t kBundleBytes = 20u * 1024 * 1024;
const char kBundle[] = "agent-Win32_7";

struct Server {
    ZmTempDir home;
    uint32_t crc = 0;
    int port = -1;
};

// One server per process: its threads live as long as the process.
Server &server()
{
    static Server *s = [] {
        auto *srv = new Server;
        zmHomeSet(srv->home.path().c_str());
        std::string data(kBundleBytes, '\0');
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = char(i * 131 + (i >> 12));
        zmTestWriteFile(srv->home.sub("bundle/agent-Win32_7.zip"), data);
        zmTestWriteFile(srv->home.sub("state/bundle.sta"), std::string(kBundle) + "\n");
        srv->crc = zmFileCrc32(srv->home.sub("bundle/agent-Win32_7.zip").c_str());
        zmLogSetOff(1);
        zmSocketSetTimeoutsMs(60000, 60000, 10000);
        zmGwListsInit();
        zmBundleListInit(nullptr);
        zmBundleListLoad();
        zmServerOptions opt;
        opt.port = 0;
        opt.threads = 30;
        opt.downloads = false;
        opt.acceptPauseMs = 0;
        zmStartServer(opt, zmDownloadSettings());
        srv->port = zmServerPort();
        return srv;
    }();
    return *s;
}

std::string loginPayload(const std::string &id)
{
    std::vector<uint8_t> pwd = zmPasswordFromId(id, 1);
    std::string nul(1, '\0');
    return "9u" + id + nul + "VAR" + nul + "CUST" + nul + "3.0.7" + nul + "StandardServer" + nul +
           std::string(pwd.begin(), pwd.end());
}

bool request(ZmSocket s, char cmd, const std::string &payload, char *reply, std::string *text)
{
    std::string err;
    return zmSocketWriteMessage(s, cmd, payload.data(), payload.size(), &err) &&
           zmSocketReadMessage(s, reply, text, &err, 0);
}

enum class Outcome { Served, Busy, Failed };

// One agent updater: login, the bundle frame by frame, 'X'.
Outcome fetchBundle(int port, int n, size_t *bytes)
{
    std::string err;
    ZmSocket s = zmSocketConnectTo("127.0.0.1", port, 1, &err);
    if (!zmNetIsValid(s))
        return Outcome::Failed;
    char cmd = 0;
    std::string text;
    Outcome out = Outcome::Failed;
    std::string id = "00-1A-2B-3C-4D-" + std::to_string(10 + n);
    std::string want = std::string(kBundle) + '\0' + std::to_string(server().crc) + '\0';
    if (request(s, 'L', loginPayload(id), &cmd, &text)) {
        if (cmd == '*') {
            out = Outcome::Busy;
        } else if (cmd == 'B' && zmSocketWriteMessage(s, '}', want.data(), want.size(), &err)) {
            std::string frame;
            for (;;) {
                if (!zmSocketRead(s, &cmd, &frame, &err) || cmd != 'B')
                    break;
                *bytes += frame.size();
                if (frame.size() != size_t(ZM_FRAME_CHUNK)) {
                    out = *bytes == kBundleBytes ? Outcome::Served : Outcome::Failed;
                    break;
                }
            }
            zmSocketWriteMessage(s, 'X', "", 0, &err);
        }
    }
    zmNetShutdown(s);
    zmNetClose(s);
    return out;
}

void BM_BundleFetchAtOnce(benchmark::State &state)
{
    const int clients = int(state.range(0));
    Server &srv = server();
    double seconds = 0, perClient = 0;
    int busy = 0, served = 0, failed = 0;
    size_t total = 0;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        std::vector<double> times(clients);
        std::vector<Outcome> outcomes(clients);
        std::vector<size_t> bytes(clients);
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < clients; ++i)
            threads.emplace_back([&, i] {
                auto t0 = std::chrono::steady_clock::now();
                outcomes[i] = fetchBundle(srv.port, i, &bytes[i]);
                times[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            });
        for (std::thread &t : threads)
            t.join();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (int i = 0; i < clients; ++i) {
            total += bytes[i];
            if (outcomes[i] == Outcome::Served) {
                ++served;
                perClient += times[i];
            }
            busy += outcomes[i] == Outcome::Busy;
            failed += outcomes[i] == Outcome::Failed;
        }
        // Slots close their sockets with a pause; the next round starts on a free pool.
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    state.counters["MB_per_s"] = double(total) / (1024.0 * 1024.0) / seconds;
    state.counters["s_per_client"] = served ? perClient / served : 0;
    state.counters["served"] = served;
    state.counters["busy"] = busy;
    state.counters["failed"] = failed;
}
BENCHMARK(BM_BundleFetchAtOnce)
    ->Arg(10)
    ->Arg(30)
    ->Arg(60)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

void BM_UpdateChecks(benchmark::State &state)
{
    Server &srv = server();
    std::string err;
    ZmSocket s = zmSocketConnectTo("127.0.0.1", srv.port, 1, &err);
    char cmd = 0;
    std::string text;
    // The client writes 'X' and the next '8' back to back: without this its
    // second small write waits for the server's delayed acknowledgement.
    int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (!zmNetIsValid(s) || !request(s, 'L', loginPayload("00-1A-2B-3C-4D-5E"), &cmd, &text) || cmd != 'B') {
        state.SkipWithError("no login");
        return;
    }
    std::string nul(1, '\0');
    std::string check = "00-1A-2B-3C-4D-5E" + nul + "host" + nul + "Win32_7" + nul + "StandardServer" + nul +
                        kBundle + nul + std::to_string(srv.crc) + nul;
    for (auto _ : state) {
        if (!request(s, '8', check, &cmd, &text) || cmd != 'B' ||
            !zmSocketWriteMessage(s, 'X', "", 0, &err)) {
            state.SkipWithError("update check failed");
            break;
        }
    }
    state.counters["checks_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    zmNetShutdown(s);
    zmNetClose(s);
}
BENCHMARK(BM_UpdateChecks)->UseRealTime();
} // namespace
