// The socket worker: one thread per agent connection that the listener
// accepts. It reads the agent's frames, answers 'p', 'h' and 'I' itself, adds
// the gateway id to meta packets, sends the upload file on 'v', forwards
// every other frame as a tunnel request and relays the reply frames; an agent
// updater's session goes to the update server instead; with the tunnel down
// the agent gets 'w' and stays connected (virtual connection mode).
//   SocketWorker::launch   a worker on a detached thread of its own, which
//                          deletes it when the loop ends and then waits as a
//                          spare for the next connection's worker, or ends
//   spareWorkerThreads     the spare threads waiting now
//   SocketWorker::run      the packet loop (the thread's body; the fuzz target
//                          runs it on its own thread)
//   parseLogin             kind and client id of a login payload
//   busyMillis             the wait a '*' reply asks for, -1 when badly
//                          formatted or longer than ZM_GW_BUSY_MAX_MS
//   amendMeta              a meta payload with the gateway id appended: one
//                          frame, or a full frame and the rest
//   sendFile               a file as 'B' frames, an empty one after a
//                          multiple of 4095 bytes
//   setTunnelTransactionFactory   the transport of forwarded packets
//   ZM_GW_REDIRECTED_TEXT  the 'E' text of a worker whose client moved
//   ZM_GW_REDIRECT_MAX     the longest '^' reply the worker joins
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gateway/httptunnel/config.h"
#include "gateway/httptunnel/httpclient.h"
#include "gateway/httptunnel/interceptor.h"
#include "gateway/httptunnel/packet.h"
#include "gateway/httptunnel/transaction.h"
#include "zm/platform/net.h"

// The update server asks for at most 29 s and the agent waits at most an
// hour; a longer wait is taken as a broken reply, not slept.
constexpr long ZM_GW_BUSY_MAX_MS = 3600L * 1000;
// A redirect row is a few hundred bytes; a '^' reply longer than a few
// frames is a bad one, refused before it is joined.
constexpr size_t ZM_GW_REDIRECT_MAX = 4 * ZM_PACKET_MAX;
constexpr char ZM_GW_REDIRECTED_TEXT[] = "Close connection because gateway was redirected";
constexpr char ZM_GW_CHANNEL_NEW[] = "sessid";

struct LoginFields {
    char kind = ' ';
    std::string clientId;
};
// Reads only inside the payload (scrambled, as it arrived): a payload of one
// byte has no kind, an id without NUL ends with the payload.
LoginFields parseLogin(const std::vector<char> &scrambled);

long busyMillis(const std::vector<char> &scrambled);

// The scrambled payloads to send in place of the meta payload: one, or a
// full 4095-byte frame followed by the rest of the amendment.
std::vector<std::vector<char>> amendMeta(const std::vector<char> &scrambled, const std::string &gatewayId);

bool sendFile(ZmSocket agent, const std::string &path);

unsigned spareWorkerThreads();

// The tunnel transport of the workers' forwarded packets: an
// HttpMessageTransaction on the client unless a fuzz target or a test puts
// an in-memory one in its place (null restores the HTTP one).
using TunnelTransactionFactory = std::unique_ptr<MessageTransaction> (*)(HttpClient *client);
void setTunnelTransactionFactory(TunnelTransactionFactory factory);

class SocketWorker
{
public:
    SocketWorker(ZmSocket agent, std::string channelId, HttpClient *client, const GatewayConfig &config,
                 std::string peer);
    ~SocketWorker();
    SocketWorker(const SocketWorker &) = delete;
    SocketWorker &operator=(const SocketWorker &) = delete;

    // False when no thread could be started: the worker is deleted then.
    static bool launch(ZmSocket agent, const std::string &peer, HttpClient *client,
                       const GatewayConfig &config);
    void run();

private:
    bool readPacket(Packet &packet);
    void parseLoginPacket(const Packet &packet);
    void renewClient();
    void handle(Packet &packet);
    bool answerLocally(const Packet &packet);
    bool sendAmendedMeta(Packet &packet);
    bool forward(Packet &packet);
    void dropReply(char command);
    void relay();
    bool readWholeRedirect(Packet &reply);
    void sleepOnBusy(const Packet &reply);
    bool writeToAgent(const Packet &packet, const char *failure);
    bool enterVirtualMode();
    void leaveVirtualMode();
    void failExchange(char command);
    void finish();

    ZmSocket agent_;
    ZmFrameStream fromAgent_;
    std::string channelId_;
    bool running_ = true;
    HttpClient *client_;
    GatewayConfig config_;
    std::string peer_;
    std::string clientId_;
    char loginKind_ = ' ';
    bool virtualMode_ = false;
    bool loginSeen_ = false;
    bool updaterSession_ = false;
    std::unique_ptr<MessageTransaction> transaction_;
    std::unique_ptr<PacketInterceptor> interceptor_;
};
