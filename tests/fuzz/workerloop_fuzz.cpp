// An agent connection carries anything: the socket worker reads any byte
// stream frame by frame, answers only with whole frames of at most 4095
// payload bytes, and ends when the stream does. The tunnel behind it fails
// every send as a refused port does, in memory (a connect per frame would
// cost most of the time), so every forwarded frame takes the failure road
// ('w'); the update server is a refused port.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_home.h"
#include "gateway/httptunnel/socketworker.h"

namespace
{
// What HttpMessageTransaction does when the servlet cannot be reached: the
// client is disconnected and the send fails.
class RefusedTunnel : public MessageTransaction
{
public:
    explicit RefusedTunnel(HttpClient *client) : client_(client) {}
    bool send(const Packet &, const std::string &) override
    {
        client_->disconnect();
        return false;
    }
    int receive(Packet &packet, std::string &) override
    {
        packet.payload.clear();
        client_->disconnect();
        return -1;
    }

private:
    HttpClient *client_;
};

std::unique_ptr<MessageTransaction> refusedTunnel(HttpClient *client)
{
    return std::make_unique<RefusedTunnel>(client);
}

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
    setTunnelTransactionFactory(refusedTunnel);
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

    std::vector<uint8_t> out = zmFuzzServe(fds[0], fds[1], data, size, [&] {
        worker->run();
        delete worker;
    });
    ::close(fds[0]);
    checkFrames(out);
    return 0;
}
