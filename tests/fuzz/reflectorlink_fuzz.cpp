// Whatever the reflector sends on a link (control bytes in any order, HTTP
// answers, relay bytes, a close at any point) is handled without harm: the
// read thread ends, every answer is a single 'O' or 'K', and the attempt is
// torn down without leaving a descriptor or thread behind. The first input
// byte picks the mode; a local server that swallows what it gets stands in
// for the VNC server of a server proxy.
#include <cstdint>
#include <cstdlib>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "fernclient/localsocket.h"
#include "zm/platform/net.h"

namespace
{
int localServerPort()
{
    static int port = [] {
        ZmSocket listener = zmNetListen("127.0.0.1", 0, 16);
        if (!zmNetIsValid(listener))
            std::abort();
        std::thread([listener] {
            char buf[65536];
            for (;;) {
                ZmSocket s = zmNetAccept(listener, nullptr);
                if (!zmNetIsValid(s))
                    continue;
                while (zmNetRecv(s, buf, sizeof buf) > 0) {
                }
                zmNetClose(s);
            }
        }).detach();
        return zmNetLocalPort(listener);
    }();
    return port;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    ProxySettings settings;
    settings.sessionId = "fuzz";
    settings.mode = (data[0] & 1) ? ZM_PROXY_SERVER : ZM_PROXY_CLIENT;
    settings.localPort = settings.mode == ZM_PROXY_SERVER ? localServerPort() : 0;
    LocalSocket local(settings);
    if (!local.ready())
        std::abort();

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        std::abort();
    if (local.startLinkOn(pair[0]) != 0)
        std::abort();
    // What the link sends goes to the reflector's end: header, then answers.
    if (::write(pair[1], data + 1, size - 1) != static_cast<ssize_t>(size - 1))
        std::abort();
    ::shutdown(pair[1], SHUT_WR);
    while (local.link()->reading())
        std::this_thread::yield();

    std::string sent;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(pair[1], buf, sizeof buf, MSG_DONTWAIT)) > 0)
        sent.append(buf, static_cast<size_t>(n));
    const std::string header = std::string("POST ") + (settings.mode == ZM_PROXY_SERVER ? "/SP" : "/CP") +
                               " HTTP/1.1\nX-ZMSessionID:fuzz\n\n";
    if (sent.compare(0, header.size(), header) != 0)
        std::abort();
    for (size_t i = header.size(); i < sent.size(); ++i)
        if (settings.mode == ZM_PROXY_CLIENT || (sent[i] != 'O' && sent[i] != 'K'))
            std::abort();
    local.dropAttempt();
    ::close(pair[1]);
    return 0;
}
