#include "gateway/httptunnel/socketworker.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

#include "common/logger.h"
#include "gateway/httptunnel/gateway.h"
#include "zm/platform/clock.h"
#include "zm/platform/thread.h"

namespace
{
constexpr char kModule[] = "socketworker";

std::atomic<InterceptorFactory> g_interceptorFactory{nullptr};
std::atomic<TunnelTransactionFactory> g_transactionFactory{nullptr};
// Workers alive, from construction to deletion.
std::atomic<unsigned> g_workers{0};

Packet makePacket(char command, const std::string &text)
{
    Packet p;
    p.command = command;
    p.payload.assign(text.begin(), text.end());
    scramblePayload(&p.payload);
    return p;
}

std::unique_ptr<MessageTransaction> makeTunnelTransaction(HttpClient *client)
{
    TunnelTransactionFactory factory = g_transactionFactory.load();
    return factory ? factory(client) : std::make_unique<HttpMessageTransaction>(client);
}

// Threads kept waiting for a connection once their worker is gone.
constexpr unsigned kSpareThreads = 2;

void socketWorkerThread(SocketWorker *worker)
{
    worker->run();
    ZM_GWDEBUG(kModule, "run method exited");
    delete worker;
}

// The threads of the workers. A thread whose worker is deleted waits as a
// spare for the next connection (at most kSpareThreads of them); the listener
// hands a connection to a waiting spare and makes a thread only when none
// waits. A woken thread runs at once, while a new one is queued behind the
// machine's runnable threads: on a busy machine a login would wait
// milliseconds for its thread.
class WorkerThreads
{
public:
    // Runs the worker on a thread; "" or, when no thread could be started
    // for it, why not.
    std::string start(SocketWorker *worker)
    {
        bool topUp = false;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (waiting_ > 0) {
                waiting_--;
                handed_.push_back(worker);
                wake_.notify_one();
                worker = nullptr;
            }
            // The last spare taken, or none there: one more waits for the
            // next connection.
            topUp = waiting_ == 0 && !starting_;
            starting_ = starting_ || topUp;
        }
        if (topUp && !spawn(nullptr).empty()) {
            std::lock_guard<std::mutex> lock(mu_);
            starting_ = false;
        }
        return worker ? spawn(worker) : "";
    }

    unsigned waiting()
    {
        std::lock_guard<std::mutex> lock(mu_);
        return waiting_;
    }

private:
    static std::string spawn(SocketWorker *worker)
    {
        std::string err;
        return zmCreateThread([worker] { body(worker); }, &err) ? "" : err;
    }

    static void body(SocketWorker *worker);

    // The next worker for a thread that is free, null when spares enough wait.
    SocketWorker *next(bool spare)
    {
        std::unique_lock<std::mutex> lock(mu_);
        if (spare)
            starting_ = false;
        if (waiting_ >= kSpareThreads)
            return nullptr;
        waiting_++;
        wake_.wait(lock, [this] { return !handed_.empty(); });
        SocketWorker *worker = handed_.front();
        handed_.pop_front();
        return worker;
    }

    std::mutex mu_;
    std::condition_variable wake_;
    unsigned waiting_ = 0;  // spares that no worker is handed to yet
    bool starting_ = false; // a spare is being started
    std::deque<SocketWorker *> handed_;
};

// Never destroyed: spares wait on it while the process exits.
WorkerThreads &workerThreads()
{
    static auto *threads = new WorkerThreads;
    return *threads;
}

void WorkerThreads::body(SocketWorker *worker)
{
    bool spare = !worker;
    if (spare)
        worker = workerThreads().next(true);
    while (worker) {
        socketWorkerThread(worker);
        worker = workerThreads().next(false);
    }
}
} // namespace

unsigned spareWorkerThreads()
{
    return workerThreads().waiting();
}

void setTunnelTransactionFactory(TunnelTransactionFactory factory)
{
    g_transactionFactory = factory;
}

void setInterceptorFactory(InterceptorFactory factory)
{
    g_interceptorFactory = factory;
}

std::unique_ptr<PacketInterceptor> makeInterceptor(const std::string &peer)
{
    InterceptorFactory factory = g_interceptorFactory.load();
    return factory ? factory(peer) : nullptr;
}

LoginFields parseLogin(const std::vector<char> &scrambled)
{
    std::vector<char> plain = scrambled;
    scramblePayload(&plain);
    LoginFields out;
    if (plain.size() > 1)
        out.kind = plain[1];
    for (size_t i = 2; i < plain.size() && plain[i] != '\0'; i++)
        out.clientId.push_back(plain[i]);
    return out;
}

long busyMillis(const std::vector<char> &scrambled)
{
    std::vector<char> plain = scrambled;
    scramblePayload(&plain);
    // A closing NUL is how text payloads end; nothing else may follow the digits.
    if (!plain.empty() && plain.back() == '\0')
        plain.pop_back();
    if (plain.empty())
        return -1;
    uint64_t value = 0;
    for (char c : plain) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > UINT32_MAX)
            return -1;
    }
    if (value == 0 || value > static_cast<uint64_t>(ZM_GW_BUSY_MAX_MS))
        return -1;
    return static_cast<long>(value);
}

std::vector<std::vector<char>> amendMeta(const std::vector<char> &scrambled, const std::string &gatewayId)
{
    std::string amendment = "Gateway ID";
    amendment += '\0';
    amendment += gatewayId;
    amendment += '\0';
    std::vector<char> first = scrambled;
    scramblePayload(&first);
    size_t used = 0;
    while (used < amendment.size() && first.size() < ZM_PACKET_MAX)
        first.push_back(amendment[used++]);
    scramblePayload(&first);
    std::vector<std::vector<char>> out{first};
    // A full frame says that more follows: the rest, or an empty frame.
    if (first.size() == ZM_PACKET_MAX) {
        std::vector<char> rest(amendment.begin() + static_cast<long>(used), amendment.end());
        scramblePayload(&rest);
        out.push_back(rest);
    }
    return out;
}

bool sendFile(ZmSocket agent, const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        std::printf("Error opening file for upload:%s\n", path.c_str());
        std::fflush(stdout);
        ZM_GWLOG(kModule, "File for upload in 'v' packet not found");
        return false;
    }
    std::printf(">>>>Opening file:%s\n", path.c_str());
    std::fflush(stdout);
    Packet piece;
    piece.command = 'B';
    bool ok = true;
    for (;;) {
        piece.payload.resize(ZM_PACKET_MAX);
        size_t n = std::fread(piece.payload.data(), 1, ZM_PACKET_MAX, f);
        if (n == 0 && !std::feof(f)) {
            ZM_GWLOG(kModule, "Error reading file for upload");
            ok = false;
            break;
        }
        piece.payload.resize(n);
        scramblePayload(&piece.payload);
        ZM_GWDEBUG(kModule, "sending piece of file with length: %d", static_cast<int>(n));
        if (!writeFrame(agent, piece)) {
            ok = false;
            break;
        }
        if (n < ZM_PACKET_MAX)
            break;
    }
    std::fclose(f);
    return ok;
}

// --- the worker ------------------------------------------------------------

SocketWorker::SocketWorker(ZmSocket agent, std::string channelId, HttpClient *client,
                           const GatewayConfig &config, std::string peer)
    : agent_(agent), fromAgent_(agent), channelId_(std::move(channelId)), client_(client), config_(config),
      peer_(std::move(peer))
{
    client_->addRef();
    g_workers.fetch_add(1);
}

SocketWorker::~SocketWorker()
{
    g_workers.fetch_sub(1);
    if (zmNetIsValid(agent_))
        zmNetClose(agent_);
    client_->release();
    ZM_GWDEBUG(kModule, "socket worker removed for channelid: %s clientId %s ", channelId_.c_str(),
               clientId_.c_str());
}

bool SocketWorker::launch(ZmSocket agent, const std::string &peer, HttpClient *client,
                          const GatewayConfig &config)
{
    auto *worker = new SocketWorker(agent, ZM_GW_CHANNEL_NEW, client, config, peer);
    const std::string failure = workerThreads().start(worker);
    if (!failure.empty()) {
        ZM_GWLOG(kModule, "No thread for the agent at %s (%s), connection closed", peer.c_str(),
                 failure.c_str());
        delete worker;
        return false;
    }
    return true;
}

void SocketWorker::run()
{
    interceptor_ = makeInterceptor(peer_);
    // One packet for the connection's life: its payload's buffer serves every frame.
    Packet packet;
    while (running_) {
        if (!readPacket(packet)) {
            running_ = false;
            break;
        }
        handle(packet);
        // The exchange is over: its request handle, and with it the kept-alive
        // connection, goes back to the shared session for the other workers
        // instead of staying with an agent that may stay silent for long.
        if (!updaterSession_)
            transaction_.reset();
    }
    finish();
}

bool SocketWorker::readPacket(Packet &packet)
{
    PacketHeader header;
    if (!readHeader(fromAgent_, &header)) {
        ZM_GWLOG(kModule, "received 0 bytes or connection closed from agent '%s', exiting thread",
                 clientId_.c_str());
        return false;
    }
    packet.command = header.command;
    packet.lengthHigh = header.lengthHigh;
    packet.lengthLow = header.lengthLow;
    packet.payload.clear();
    const size_t len = header.length;
    if (len > ZM_PACKET_MAX) {
        ZM_GWLOG(kModule, "received  length>4095 from agent, exiting thread");
        return false;
    }
    if (len == 0) {
        ZM_GWDEBUG(kModule, "Received empty packet, command is: %c client is:'%s'", packet.command,
                   clientId_.c_str());
        return true;
    }
    packet.payload.resize(len);
    if (!fromAgent_.readExact(packet.payload.data(), len)) {
        ZM_GWLOG(kModule, "received 0 bytes or connection closed from agent '%s', exiting thread",
                 clientId_.c_str());
        return false;
    }
    ZM_GWDEBUG(kModule, "Received packet: %d bytes in buffer. Command is: %c client is:'%s'",
               static_cast<int>(len), packet.command, clientId_.c_str());
    return true;
}

void SocketWorker::parseLoginPacket(const Packet &packet)
{
    ZM_GWDEBUG(kModule, "----->Login packet arrived.");
    loginSeen_ = true;
    LoginFields login = parseLogin(packet.payload);
    loginKind_ = login.kind;
    clientId_ = login.clientId;
    ZM_GWDEBUG(kModule, "----->Login packet for %s of type '%c'", clientId_.c_str(), loginKind_);
    if (loginKind_ != 'u')
        return;
    transaction_.reset();
    transaction_ = std::make_unique<SocketMessageTransaction>(config_);
    updaterSession_ = true;
    if (virtualMode_) {
        ZM_GWLOG(kModule, "Agent tried to log in for updater into a virtual connection, dropping.");
        running_ = false;
    }
}

void SocketWorker::renewClient()
{
    ZM_GWDEBUG(kModule, "----->httpClient is not connected.");
    // Made before the old one goes, so that the shared session and its
    // kept-alive connections stay.
    auto *fresh = new HttpClient(config_);
    fresh->addRef();
    client_->release();
    client_ = fresh;
    ZM_GWDEBUG(kModule, "----->httpClient is connecting.");
    client_ = HttpClient::followRedirects(client_, kModule);
    if (client_->connected())
        leaveVirtualMode();
    else
        ZM_GWDEBUG(kModule, "----->httpClient is not connected.");
}

void SocketWorker::handle(Packet &packet)
{
    const char cmd = packet.command;
    if (!loginSeen_ && cmd == 'L' && !packet.payload.empty()) {
        parseLoginPacket(packet);
        if (!running_)
            return;
    }
    if (!client_->connected())
        renewClient();
    if (!updaterSession_) {
        if (loginSeen_ && virtualMode_ && cmd != '.')
            leaveVirtualMode();
        if (interceptor_ && loginKind_ != 'U')
            interceptor_->intercept(packet, false);
    }
    if (!client_->connected()) {
        // A heartbeat has no reply, not even 'w': the agent would read it
        // as the reply to its next request.
        if (cmd == '.')
            return;
        ZM_GWLOG(kModule, "httpclient is not connected so we enter virtual connection mode");
        running_ = enterVirtualMode();
        return;
    }
    if (!updaterSession_) {
        transaction_.reset();
        transaction_ = makeTunnelTransaction(client_);
    }
    if (packet.payload.size() < ZM_PACKET_MAX && answerLocally(packet))
        return;
    if (cmd == 'm' && !updaterSession_ && !virtualMode_ && packet.payload.size() < ZM_PACKET_MAX &&
        !sendAmendedMeta(packet))
        return;
    if (cmd == 'v' && packet.payload.size() < ZM_PACKET_MAX) {
        if (!sendFile(agent_, config_.uploadFile))
            running_ = false;
        return;
    }
    if (cmd == '.' && virtualMode_)
        return;
    if (!forward(packet))
        return;
    if (updaterSession_ && cmd == 'X') {
        running_ = false;
        return;
    }
    if (packet.payload.size() == ZM_PACKET_MAX || cmd == '.' || virtualMode_) {
        if (!updaterSession_)
            dropReply(cmd);
        return;
    }
    relay();
}

bool SocketWorker::answerLocally(const Packet &packet)
{
    const char cmd = packet.command;
    if (cmd == 'p' || cmd == 'h') {
        ZM_GWDEBUG(kModule, "received %c sending 'O'", cmd);
        Packet ok;
        ok.command = 'O';
        if (!writeToAgent(ok, "error on send physical packet O on response to p"))
            return true;
        ZM_GWDEBUG(kModule, "AGENT:Successfully sent '%c' packet to agent %s", 'O', clientId_.c_str());
        return true;
    }
    if (cmd == 'I') {
        const std::string text = std::string(ZM_GW_VERSION) + "\n" + ZM_GW_FILE_ID + "\n" + config_.varId +
                                 "\n" + config_.customerId;
        ZM_GWDEBUG(kModule, "received 'I' sending sending response");
        writeToAgent(makePacket('I', text), "error on send physical packet I on response to I");
        return true;
    }
    return false;
}

bool SocketWorker::sendAmendedMeta(Packet &packet)
{
    std::vector<std::vector<char>> pieces = amendMeta(packet.payload, config_.gatewayId);
    if (pieces.size() == 2) {
        Packet full = packet;
        full.payload = pieces[0];
        if (!transaction_->send(full, channelId_)) {
            ZM_GWLOG(kModule, "error on send filled physical packet m to servlet using http");
            logLastError();
            failExchange('m');
            return false;
        }
        // The servlet answers the full frame on its own request; the rest
        // goes on a request of its own.
        dropReply('m');
        if (!running_ || virtualMode_)
            return false;
        transaction_ = makeTunnelTransaction(client_);
    }
    packet.payload = pieces.back();
    return true;
}

bool SocketWorker::forward(Packet &packet)
{
    ZM_GWDEBUG(kModule, "HTTP: send packet, command %c data length: %d, client: %s channel: %s",
               packet.command, static_cast<int>(packet.payload.size()), clientId_.c_str(),
               channelId_.c_str());
    if (transaction_->send(packet, channelId_))
        return true;
    ZM_GWLOG(kModule, "Error found sending packet to http");
    failExchange(packet.command);
    return false;
}

void SocketWorker::dropReply(char command)
{
    Packet reply;
    if (transaction_->receive(reply, channelId_) >= 0)
        return;
    ZM_GWLOG(kModule, "error on receive from http");
    failExchange(command);
}

void SocketWorker::failExchange(char command)
{
    loginSeen_ = false;
    if (command != '.')
        running_ = enterVirtualMode();
}

void SocketWorker::relay()
{
    Packet reply;
    do {
        int rc = transaction_->receive(reply, channelId_);
        // A tunnel response that ends without a packet brings no reply: the
        // agent is owed one, so it is a failed exchange like any other.
        if (rc < 0 || (rc == 0 && !updaterSession_)) {
            ZM_GWLOG(kModule, "error on receive packet from http");
            failExchange(0);
            return;
        }
        if (!updaterSession_) {
            if (reply.command == '^') {
                if (!readWholeRedirect(reply)) {
                    ZM_GWLOG(kModule, "bad redirect packet received from http\n");
                    running_ = false;
                    return;
                }
                ZM_GWLOG(kModule, "redirect received\n");
                client_->redirect(reply);
            }
            if (client_->redirectTarget()) {
                std::string text = ZM_GW_REDIRECTED_TEXT;
                text += '\0';
                writeToAgent(makePacket('E', text), "error on send response header to agent");
                running_ = false;
                return;
            }
            if (reply.command == '^') {
                // A redirect the gateway could not follow: the agent would
                // take its URL form as a broken reply and log in again at
                // once; it waits in virtual connection mode instead.
                failExchange(0);
                return;
            }
            if (loginSeen_ && interceptor_ && loginKind_ != 'U')
                interceptor_->intercept(reply, true);
        }
        ZM_GWDEBUG(kModule, "HTTP: rcvd packet command %c data length: %d, client: %s channel: %s",
                   reply.command, static_cast<int>(reply.payload.size()), clientId_.c_str(),
                   channelId_.c_str());
        if (!writeToAgent(reply, "error on send response header to agent"))
            return;
        if (reply.command == '*')
            sleepOnBusy(reply);
    } while (reply.payload.size() >= ZM_PACKET_MAX);
}

bool SocketWorker::readWholeRedirect(Packet &reply)
{
    Packet piece = reply;
    while (piece.payload.size() >= ZM_PACKET_MAX) {
        if (transaction_->receive(piece, channelId_) <= 0) {
            ZM_GWLOG(kModule, "error receiving complete packet from  http");
            return false;
        }
        // Taken whole, a servlet's endless chain would grow every worker it
        // reaches by all of its bytes.
        if (reply.payload.size() + piece.payload.size() > ZM_GW_REDIRECT_MAX) {
            ZM_GWLOG(kModule, "redirect of more than %zu bytes refused", ZM_GW_REDIRECT_MAX);
            return false;
        }
        reply.payload.insert(reply.payload.end(), piece.payload.begin(), piece.payload.end());
    }
    return true;
}

void SocketWorker::sleepOnBusy(const Packet &reply)
{
    long ms = busyMillis(reply.payload);
    if (ms <= 0) {
        ZM_GWLOG(kModule,
                 "Received NACK for channel %s for client %s, but packet is bad formatted or too great",
                 channelId_.c_str(), clientId_.c_str());
        return;
    }
    ZM_GWLOG(kModule, "Received NACK putting channel %s for client %s in sleep for %ld", channelId_.c_str(),
             clientId_.c_str(), ms);
    zmPlatSleep(ms);
}

bool SocketWorker::writeToAgent(const Packet &packet, const char *failure)
{
    if (writeFrame(agent_, packet))
        return true;
    ZM_GWLOG(kModule, "%s", failure);
    logLastError();
    running_ = false;
    return false;
}

bool SocketWorker::enterVirtualMode()
{
    if (updaterSession_ || loginKind_ == 'U')
        return false;
    ZM_GWLOG(kModule, "Entering virtual connection mode for client %s", clientId_.c_str());
    virtualMode_ = true;
    Packet w;
    w.command = 'w';
    if (!writeFrame(agent_, w)) {
        ZM_GWLOG(kModule, "error on send w to agent");
        logLastError();
        return false;
    }
    ZM_GWDEBUG(kModule, "AGENT:Successfully sent '%c' packet to agent %s", 'w', clientId_.c_str());
    channelId_ = ZM_GW_CHANNEL_NEW;
    return true;
}

void SocketWorker::leaveVirtualMode()
{
    if (!virtualMode_)
        return;
    ZM_GWLOG(kModule, "Leaving the virtual connection mode for client %s", clientId_.c_str());
    virtualMode_ = false;
}

void SocketWorker::finish()
{
    if (interceptor_ && !interceptor_->clientId().empty())
        interceptor_->connectionDropped();
    zmNetShutdown(agent_);
    zmNetClose(agent_);
    agent_ = ZM_INVALID_SOCKET;
    transaction_.reset();
    ZM_GWDEBUG(kModule, " thread closed for channel ID: %s", channelId_.c_str());
    interceptor_.reset();
}

void handOverConnection(ZmSocket agent, const std::string &peer, HttpClient *client,
                        const GatewayConfig &config)
{
    SocketWorker::launch(agent, peer, client, config);
}

unsigned servedConnections()
{
    return g_workers.load();
}
