// An agent connection carries anything: the socket worker reads any byte
// stream frame by frame, answers only with whole frames of at most 4095
// payload bytes, and ends when the stream does. The tunnel behind it is a
// refused port, so every forwarded frame takes the failure road ('w').
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_home.h"
#include "gateway/httptunnel/socketworker.h"

namespace
{
// Every byte the worker wrote must split into whole frames.
void checkFrames(const std::vector<uint8_t> &out)
{
    size_t at = 0;
    while (at < out.size()) {
        if (out.size() - at < 3)
            std::abort();
        size_t len = out[at + 1] * 256u + out[at + 2];
        if (len > ZM_PACKET_MAX || out.size() - at - 3 < len)
            std::abort();
        at += 3 + len;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    zmFuzzHome();
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return 0;
    GatewayConfig config;
    config.setServerUrl("http://127.0.0.1:1/tunnel");
    config.updateServer = "127.0.0.1";
    config.updatePort = 1;
    config.gatewayId = "GW-FUZZ";
    auto *client = new HttpClient(config);
    client->addRef();
    auto *worker = new SocketWorker(fds[1], ZM_GW_CHANNEL_NEW, client, config, "127.0.0.1");
    client->release();

    std::vector<uint8_t> out = zmFuzzConverse(fds[0], data, size, [&] {
        worker->run();
        delete worker;
    });
    ::close(fds[0]);
    checkFrames(out);
    return 0;
}
