// CPU cost of the data-point upload: spool files flushed over a loopback
// socket to an answering thread of this process that takes every message
// with 'O'. Target: at most 20 us of the agent's CPU per data point.
// Counters per data point: agent_us (CPU of the flushing thread, which is
// the agent's side) and process_us (the whole process, the answering thread
// included); the spool files are written with the timing paused.
// BM_UploadFloor: the system calls a data point cannot do without, in a
// plain loop over the same files and answerer (open, read, close, unlink,
// one log write, the send and the blocking receive of the reply): what the
// machine itself charges, for the agent's figure to be read against.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "agent/core/comrec.h"
#include "agent/core/netlink.h"
#include "agent/core/upload.h"
#include "common/home.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/spool.h"
#include "common/strings.h"
#include "common/wire/frame.h"
#include "zm/platform/net.h"

namespace
{

constexpr int kBatch = 100; // data points per flush, the spool's default cap

double cpuSeconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The server's side: reads frames in bulk and answers each message's last
// frame (a frame under 4095 bytes) with 'O'.
class Answerer
{
public:
    Answerer()
    {
        ZmSocket listener = zmNetListen("127.0.0.1", 0, 1);
        int port = zmNetLocalPort(listener);
        client_ = zmNetSocketTcp();
        zmNetConnect(client_, "127.0.0.1", port, 5000);
        std::string peer;
        server_ = zmNetAccept(listener, &peer);
        zmNetClose(listener);
        thread_ = std::thread([this] { run(); });
    }
    ~Answerer()
    {
        zmNetShutdown(client_);
        zmNetClose(client_);
        thread_.join();
        zmNetClose(server_);
    }
    ZmSocket agentSocket() const { return client_; }

private:
    void run()
    {
        std::vector<char> buf(1 << 16);
        size_t have = 0;
        const char reply[3] = {'O', 0, 0};
        for (;;) {
            long n = zmNetRecv(server_, buf.data() + have, buf.size() - have);
            if (n <= 0)
                return;
            have += static_cast<size_t>(n);
            size_t at = 0;
            while (have - at >= 3) {
                size_t len = (static_cast<size_t>(static_cast<uint8_t>(buf[at + 1])) << 8) |
                             static_cast<uint8_t>(buf[at + 2]);
                if (have - at < 3 + len)
                    break;
                at += 3 + len;
                if (len < 4095 && zmNetSend(server_, reply, sizeof reply, 0) != sizeof reply)
                    return;
            }
            std::memmove(buf.data(), buf.data() + at, have - at);
            have -= at;
        }
    }

    ZmSocket client_ = -1, server_ = -1;
    std::thread thread_;
};

// A private home with the logs the upload writes, open as in the agent.
struct BenchHome {
    std::string path =
        std::filesystem::temp_directory_path() / ("zm_upload_bench." + std::to_string(getpid()));
    BenchHome()
    {
        std::filesystem::create_directories(path + "/data");
        std::filesystem::create_directories(path + "/log");
    }
    ~BenchHome()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

void uploadSetUp()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    static BenchHome home;
    zmHomeSet(home.path.c_str());
    zmDebugMutexInit();
    zmLogSetAdvanced(1);
    for (auto [name, rec] : {std::pair{"agent.dbg", &zmDbgAgent},
                             {"communication.dbg", &zmDbgCommunication},
                             {"data.dbg", &zmDbgData}}) {
        zmDebugRecAllocate(name, rec);
        zmDebugOpen(rec, 1);
    }
    // The heap checks are the memory-check switch's business, not the upload's.
    zmMemCheckSet(0);
    zmDpQueueInit();
    zmLogIdInit();
    zmLinkInit();
    zmUploadInit();
    zmSocketStartup();
    zmServerTimeOffsetSet(0);
    g_zmComRec.hbRate = 10;
    g_zmAgent.varId = "VAR1";
}

// A status data point as the agent's monitors write them (about 300 bytes).
std::string statusPayload(const char *stamp, int i)
{
    std::string p = std::string("CID1\nVAR1\nNOT_SET\n") + stamp + "\n" + stamp + "\n";
    p += "C\nOVERALL\n1 " + std::to_string(i) + "\n2 service 'Spooler' is running again\n\n";
    while (p.size() < 300)
        p += "P\nprocess.exe\n3 " + std::to_string(p.size()) + "\n\n";
    return p;
}

// The spool files of one flush. byWriter: through the agent's writer
// zmLogDp (a temporary file renamed into place), as the agent's spool holds
// them; else written straight under their names.
void queueBatch(int base, bool byWriter)
{
    for (int i = 0; i < kBatch; i++) {
        time_t t = 1700000000 + base + i;
        char stamp[ZM_DP_ID_LEN] = "", id[ZM_DP_ID_LEN] = "";
        tm when = {};
        localtime_r(&t, &when);
        std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &when);
        zmLogIdStatus(t, stamp, id);
        std::string payload = statusPayload(stamp, i);
        if (byWriter) {
            zmLogDp(id, t, 'S', static_cast<int>(payload.size()), payload.c_str());
            continue;
        }
        std::string text = std::to_string(t) + "\nS\n" + std::to_string(payload.size()) + "\n" + payload,
                    file;
        for (char c : text)
            file += c == '\n' ? std::string("\r\n") : std::string(1, c);
        std::string path = zmHomePath(std::string("data/") + id + "S.dat");
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ssize_t w = ::write(fd, file.data(), file.size());
            (void)w;
            ::close(fd);
        }
    }
}

void BM_UploadDataPoint(benchmark::State &state)
{
    uploadSetUp();
    Answerer server;
    g_zmComRec.sock = server.agentSocket();
    g_zmComRec.replyTimedSock = zmSocketSetReplyTimeout(g_zmComRec.sock) ? g_zmComRec.sock : -1;
    g_zmComRec.loggedIn = 1;
    double agentCpu = 0, processCpu = 0;
    int base = 0;
    for (auto _ : state) {
        state.PauseTiming();
        queueBatch(base, state.range(0) != 0);
        base += kBatch;
        state.ResumeTiming();
        double t0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID), p0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        int ok = zmFlushDpQueue(&g_zmComRec, ZM_DP_FOLDER, "ZMAGENT");
        agentCpu += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - t0;
        processCpu += cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - p0;
        if (!ok || !zmDpQueueList(ZM_DP_FOLDER).empty()) {
            state.SkipWithError(("the flush left data points: " + g_zmComRec.errText).c_str());
            break;
        }
    }
    g_zmComRec.sock = g_zmComRec.replyTimedSock = -1;
    g_zmComRec.loggedIn = 0;
    double dps = static_cast<double>(state.iterations()) * kBatch;
    state.SetItemsProcessed(static_cast<int64_t>(dps));
    state.counters["agent_us"] = dps > 0 ? agentCpu * 1e6 / dps : 0;
    state.counters["process_us"] = dps > 0 ? processCpu * 1e6 / dps : 0;
}
// Arg 1: spool files as the agent writes them; Arg 0: written straight.
BENCHMARK(BM_UploadDataPoint)->Arg(1)->Arg(0)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void BM_UploadFloor(benchmark::State &state)
{
    uploadSetUp();
    Answerer server;
    int sock = server.agentSocket();
    zmSocketSetReplyTimeout(sock);
    std::string folder = zmHomePath(ZM_DP_FOLDER);
    int log = ::open(zmHomePath("log/floor.dbg").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    std::vector<std::string> names;
    char buf[16384];
    double agentCpu = 0;
    int base = 0;
    for (auto _ : state) {
        state.PauseTiming();
        queueBatch(base, false);
        base += kBatch;
        names.clear();
        if (DIR *d = opendir(folder.c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.')
                    names.emplace_back(e->d_name);
            closedir(d);
        }
        state.ResumeTiming();
        double t0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (const std::string &name : names) {
            int fd = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC);
            ssize_t n = fd < 0 ? -1 : ::read(fd, buf + 3, sizeof buf - 3);
            if (fd >= 0)
                ::close(fd);
            if (n <= 0 || n > 4095 || ::unlinkat(dir, name.c_str(), 0) != 0) {
                state.SkipWithError("a spool file could not be read or removed");
                break;
            }
            buf[0] = 'S';
            buf[1] = static_cast<char>(n >> 8);
            buf[2] = static_cast<char>(n & 0xff);
            char reply[3];
            if (::write(log, buf + 3, static_cast<size_t>(n)) != n ||
                ::send(sock, buf, static_cast<size_t>(n) + 3, MSG_DONTWAIT | MSG_NOSIGNAL) != n + 3 ||
                ::recv(sock, reply, sizeof reply, 0) != 3) {
                state.SkipWithError("the answerer did not answer");
                break;
            }
        }
        ::close(dir);
        agentCpu += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - t0;
    }
    ::close(log);
    double dps = static_cast<double>(state.iterations()) * kBatch;
    state.SetItemsProcessed(static_cast<int64_t>(dps));
    state.counters["agent_us"] = dps > 0 ? agentCpu * 1e6 / dps : 0;
}
BENCHMARK(BM_UploadFloor)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

} // namespace
