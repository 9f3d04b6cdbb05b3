// Relay throughput of the tunnel client proxy on loopback: viewer -> client
// proxy -> reflector -> server proxy -> VNC server and back, with both
// proxies as the real programs and a reflector that pairs the two links and
// copies their bytes after the headers.
#include <benchmark/benchmark.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/testenv.h"
#include "zm/platform/net.h"

namespace
{

bool readHeader(ZmSocket s, std::string *header)
{
    char c;
    while (header->find("\n\n") == std::string::npos) {
        if (zmNetRecv(s, &c, 1) != 1)
            return false;
        *header += c;
    }
    return true;
}

void copy(ZmSocket from, ZmSocket to)
{
    std::vector<char> buf(65536);
    long n;
    while ((n = zmNetRecv(from, buf.data(), buf.size())) > 0) {
        long sent = 0;
        while (sent < n) {
            long k = zmNetSend(to, buf.data() + sent, static_cast<size_t>(n - sent), ZM_NET_BLOCK);
            if (k <= 0)
                return;
            sent += k;
        }
    }
    zmNetShutdown(to);
}

// One pairing: the first server proxy and client proxy that come.
void reflect(ZmSocket listener)
{
    ZmSocket sp = ZM_INVALID_SOCKET, cp = ZM_INVALID_SOCKET;
    while (!zmNetIsValid(sp) || !zmNetIsValid(cp)) {
        ZmSocket s = zmNetAccept(listener, nullptr);
        std::string header;
        if (!zmNetIsValid(s) || !readHeader(s, &header))
            return;
        (header.compare(0, 8, "POST /SP") == 0 ? sp : cp) = s;
    }
    std::thread up(copy, cp, sp);
    copy(sp, cp);
    up.join();
}

struct Session {
    ZmTempDir dir;
    pid_t server = -1, client = -1;
    ZmSocket viewer = ZM_INVALID_SOCKET, vnc = ZM_INVALID_SOCKET;

    bool start()
    {
        ZmSocket reflector = zmNetListen("127.0.0.1", 0, 4);
        ZmSocket vncListener = zmNetListen("127.0.0.1", 0, 4);
        ZmSocket probe = zmNetListen("127.0.0.1", 0, 1);
        int viewerPort = zmNetLocalPort(probe);
        zmNetClose(probe);
        std::thread(reflect, reflector).detach();
        std::string bin = zmTestBinDir() + "/fernclient";
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr || chdir(dir.path().c_str()) != 0)
            return false;
        server = zmTestSpawn({bin, "-rp", std::to_string(zmNetLocalPort(reflector)), "-lp",
                              std::to_string(zmNetLocalPort(vncListener)), "-sid", "bench"},
                             dir.sub("server.out"));
        client = zmTestSpawn({bin, "-connectviewer", "-rp", std::to_string(zmNetLocalPort(reflector)), "-lp",
                              std::to_string(viewerPort), "-sid", "bench"},
                             dir.sub("client.out"));
        if (chdir(cwd) != 0)
            return false;
        for (int i = 0; i < 200 && !zmNetIsValid(viewer); ++i) {
            ZmSocket s = zmNetSocketTcp();
            if (zmNetConnect(s, "127.0.0.1", viewerPort, 1000)) {
                viewer = s;
            } else {
                zmNetClose(s);
                usleep(20000);
            }
        }
        if (!zmNetIsValid(viewer))
            return false;
        vnc = zmNetAccept(vncListener, nullptr);
        zmNetClose(vncListener);
        return zmNetIsValid(vnc);
    }

    ~Session()
    {
        zmNetClose(viewer);
        zmNetClose(vnc);
        zmTestStop(&client);
        zmTestStop(&server);
    }
};

bool sendAll(ZmSocket s, const std::string &data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        long k = zmNetSend(s, data.data() + sent, data.size() - sent, ZM_NET_BLOCK);
        if (k <= 0)
            return false;
        sent += static_cast<size_t>(k);
    }
    return true;
}

bool recvAll(ZmSocket s, std::vector<char> *buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        long k = zmNetRecv(s, buf->data(), std::min(buf->size(), n - got));
        if (k <= 0)
            return false;
        got += static_cast<size_t>(k);
    }
    return true;
}

} // namespace

// One megabyte from the viewer to the VNC server per iteration.
static void BM_FernRelayViewerToServer(benchmark::State &state)
{
    Session session;
    if (!session.start()) {
        state.SkipWithError("the proxies did not pair");
        return;
    }
    const std::string chunk(1 << 20, 'v');
    std::vector<char> buf(1 << 16);
    for (auto _ : state) {
        std::thread writer([&] { sendAll(session.viewer, chunk); });
        bool ok = recvAll(session.vnc, &buf, chunk.size());
        writer.join();
        if (!ok) {
            state.SkipWithError("the relay broke");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(chunk.size()));
}
BENCHMARK(BM_FernRelayViewerToServer)->Unit(benchmark::kMillisecond)->UseRealTime();
