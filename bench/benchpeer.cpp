// The peers and clients of the benchmark scripts (bench/*.sh): small and cheap, so
// that what a script times is the program under test, not its stand-ins. They
// share no code with the programs: the frame codec is written here again on
// purpose, as the test peers do, so a fault in the programs' codec shows.
//
//   zm_benchpeer serve frames PORTFILE        a NetServer that costs nothing: 'L' gets 'B' with
//                                              the time, '.' and 'X' nothing, the rest 'O'
//   zm_benchpeer serve tunnel PORTFILE [AGENTS]  a tunnel servlet that costs nothing: every POST
//                                              is answered at once ('#' and 'L' 'B' with the time,
//                                              the rest 'O'); given AGENTS, a file of the agent
//                                              triples (NUL-ended fields), '#' is answered with
//                                              the time and them, in as many frames as they take
//   zm_benchpeer serve sendfile PORTFILE FILE  every connection gets FILE by sendfile(2), then EOF
//   zm_benchpeer login PORT COUNT             COUNT connections, each timed from connect to the
//                                              login's reply
//   zm_benchpeer datapoint PORT COUNT [PID]   one logged-in connection, COUNT data points of 100
//                                              bytes, each timed to its 'O'; with PID, that
//                                              process's CPU per exchange
//   zm_benchpeer hold PORT AGENTS             AGENTS connections: login, heartbeat, ping, data
//                                              point each; prints how many were served, then
//                                              holds them until standard input ends
//   zm_benchpeer fetch raw PORT CLIENTS SIZE | fetch http PORT CLIENTS SIZE PATH |
//                fetch update PORT CLIENTS SIZE BUNDLE CRC
//                                              CLIENTS sessions at once, each reading SIZE bytes:
//                                              raw TCP to EOF, an HTTP GET of PATH, or the update
//                                              protocol's login and bundle request
//   zm_benchpeer procfloor ROUNDS             the floor of a process snapshot: open, read and
//                                              close stat, status, statm and io of every process
//                                              and count its descriptors
// Results are printed as key=value lines.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench/loopback.h"

namespace
{
using Clock = std::chrono::steady_clock;

const std::string kWireKey = "K7s!Qm2#Tz9&Lp";
const std::string kPasswordKey = "Rv4$Nc8*Hw1^J";
constexpr size_t kFrameFull = 4095; // a frame this long means "more follows"

[[noreturn]] void die(const std::string &what)
{
    std::fprintf(stderr, "zm_benchpeer: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

std::string scramble(const std::string &data, const std::string &key = kWireKey)
{
    std::string out = data;
    for (size_t i = 0; i < out.size(); i++)
        out[i] = static_cast<char>(out[i] ^ key[i % key.size()]);
    return out;
}

std::string frame(char cmd, const std::string &plain)
{
    std::string out(1, cmd);
    out += static_cast<char>(plain.size() >> 8);
    out += static_cast<char>(plain.size() & 0xff);
    return out + scramble(plain);
}

std::string loginPayload(const std::string &client, char kind)
{
    std::string reversed(client.rbegin(), client.rend());
    std::string p = std::string("9") + kind;
    for (const char *f : {client.c_str(), "BENCHVAR", "BENCHCUST", "1.0.0", "StandardServer"})
        p += std::string(f) + '\0';
    return p + scramble(client + reversed, kPasswordKey);
}

std::string now14()
{
    char buf[32];
    std::time_t t = std::time(nullptr);
    std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", std::localtime(&t));
    return buf;
}

std::string base64(const std::string &in)
{
    static const char tab[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                     (static_cast<unsigned char>(in[i + 1]) << 8) | static_cast<unsigned char>(in[i + 2]);
        out += {tab[v >> 18], tab[(v >> 12) & 63], tab[(v >> 6) & 63], tab[v & 63]};
    }
    if (i < in.size()) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size())
            v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += {tab[v >> 18], tab[(v >> 12) & 63], i + 1 < in.size() ? tab[(v >> 6) & 63] : '=', '='};
    }
    return out;
}

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

void raiseDescriptorLimit()
{
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

// ------------------------------------------------------------------ sockets

int listenLoopback(int *port)
{
    int s = zmBenchListen(port);
    if (s < 0)
        die("listen");
    return s;
}

int connectTo(int port, int timeoutS = 30)
{
    return zmBenchConnect(port, timeoutS);
}

bool sendAll(int s, const std::string &data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(s, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// The command of one whole message (chained frames joined); 0 when the peer
// closed or broke it. The payload is left scrambled: no client here reads it.
char readMessage(int s, size_t *payloadBytes = nullptr)
{
    char head[3], body[65536];
    size_t total = 0;
    for (;;) {
        if (!zmBenchRecvAll(s, head, 3))
            return 0;
        size_t n = (static_cast<unsigned char>(head[1]) << 8) | static_cast<unsigned char>(head[2]);
        if (n && !zmBenchRecvAll(s, body, n))
            return 0;
        total += n;
        if (n != kFrameFull) {
            if (payloadBytes)
                *payloadBytes = total;
            return head[0];
        }
    }
}

// ------------------------------------------------------------------ servers

// One thread, every connection non-blocking under epoll: thousands of agents
// cost it a buffer each. `answer` turns the bytes a connection has sent into
// its replies and says how many it used (0: wait for more, -1: close).
class EpollServer
{
public:
    using Answer = long (*)(const std::string &in, std::string *out, unsigned id);

    explicit EpollServer(Answer answer) : answer_(answer) {}

    [[noreturn]] void run(const char *portFile)
    {
        raiseDescriptorLimit();
        int port = 0;
        int listener = listenLoopback(&port);
        fcntl(listener, F_SETFL, O_NONBLOCK);
        int ep = epoll_create1(0);
        add(ep, listener);
        writePort(portFile, port);
        epoll_event events[256];
        char chunk[65536];
        for (;;) {
            int n = epoll_wait(ep, events, 256, -1);
            for (int i = 0; i < n; i++) {
                int fd = events[i].data.fd;
                if (fd == listener) {
                    int c;
                    while ((c = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0) {
                        int one = 1;
                        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                        conns_[c] = Conn{{}, ++lastId_};
                        add(ep, c);
                    }
                    continue;
                }
                Conn &c = conns_[fd];
                ssize_t r;
                bool closed = false;
                while ((r = ::recv(fd, chunk, sizeof chunk, 0)) > 0)
                    c.in.append(chunk, static_cast<size_t>(r));
                if (r == 0 || (r < 0 && errno != EAGAIN))
                    closed = true;
                std::string out;
                long used;
                while (!closed && !c.in.empty() && (used = answer_(c.in, &out, c.id)) != 0) {
                    if (used < 0) {
                        closed = true;
                        break;
                    }
                    c.in.erase(0, static_cast<size_t>(used));
                }
                // Replies are a few hundred bytes: a loopback socket's buffer takes them whole.
                if (!out.empty() &&
                    ::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size()))
                    closed = true;
                if (closed) {
                    conns_.erase(fd);
                    ::close(fd);
                }
            }
        }
    }

    static void writePort(const char *portFile, int port)
    {
        std::string tmp = std::string(portFile) + ".tmp";
        FILE *f = std::fopen(tmp.c_str(), "w");
        if (!f)
            die(tmp);
        std::fprintf(f, "%d\n", port);
        std::fclose(f);
        std::rename(tmp.c_str(), portFile);
    }

private:
    struct Conn {
        std::string in;
        unsigned id = 0;
    };
    static void add(int ep, int fd)
    {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    }
    Answer answer_;
    std::unordered_map<int, Conn> conns_;
    unsigned lastId_ = 0;
};

long answerFrames(const std::string &in, std::string *out, unsigned)
{
    if (in.size() < 3)
        return 0;
    size_t n = (static_cast<unsigned char>(in[1]) << 8) | static_cast<unsigned char>(in[2]);
    if (in.size() < 3 + n)
        return 0;
    char cmd = in[0];
    if (cmd == 'X')
        return -1;
    if (cmd == 'L')
        *out += frame('B', now14());
    else if (cmd != '.' && n != kFrameFull)
        *out += frame('O', "");
    return static_cast<long>(3 + n);
}

// The agent triples that '#' is answered with (serve tunnel's AGENTS file).
std::string g_agentList;

// A reply of any length as the tunnel's packets: frames of 4095 bytes and
// a shorter one closing them.
std::string tunnelPackets(char cmd, const std::string &plain)
{
    std::string out;
    for (size_t at = 0;; at += kFrameFull) {
        const std::string part = plain.substr(std::min(at, plain.size()), kFrameFull);
        out += (out.empty() ? "" : "&") + std::string(1, cmd) + "&" + std::to_string(part.size() >> 8) + "&" +
               std::to_string(part.size() & 0xff) + "&" + base64(scramble(part));
        if (part.size() < kFrameFull)
            return out;
    }
}

// A tunnel request: "channel&command&high&low&Base64". The gateway's first
// request of a session names the channel "sessid" and learns its id from the
// zmsessionid header; later ones name that id.
long answerTunnel(const std::string &in, std::string *out, unsigned id)
{
    size_t end = in.find("\r\n\r\n");
    if (end == std::string::npos)
        return 0;
    std::string head = in.substr(0, end);
    std::transform(head.begin(), head.end(), head.begin(), ::tolower);
    size_t at = head.find("content-length:");
    size_t length = at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 15, nullptr, 10);
    if (in.size() < end + 4 + length)
        return 0;
    std::string body = in.substr(end + 4, length);
    size_t amp = body.find('&');
    std::string channel = body.substr(0, amp);
    char cmd = amp != std::string::npos && amp + 1 < body.size() ? body[amp + 1] : '?';
    std::string packets = "O&0&0&";
    if (cmd == '#' || cmd == 'L')
        packets = tunnelPackets('B', now14() + (cmd == '#' ? std::string(1, '\0') + g_agentList : ""));
    std::string session = channel.empty() || channel == "sessid" ? "N" + std::to_string(id) : channel;
    *out +=
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(packets.size()) +
        "\r\nzmsessionid: " + session + "\r\n\r\n" + packets;
    return static_cast<long>(end + 4 + length);
}

[[noreturn]] void serveSendfile(const char *portFile, const char *path)
{
    int port = 0;
    int listener = listenLoopback(&port);
    struct stat st {
    };
    if (::stat(path, &st) != 0)
        die(path);
    EpollServer::writePort(portFile, port);
    for (;;) {
        int c = ::accept(listener, nullptr, nullptr);
        if (c < 0)
            continue;
        std::thread([c, path, size = st.st_size] {
            int f = ::open(path, O_RDONLY);
            off_t off = 0;
            while (f >= 0 && off<size && ::sendfile(c, f, &off, static_cast<size_t>(size - off))> 0) {
            }
            if (f >= 0)
                ::close(f);
            ::close(c);
        }).detach();
    }
}

// ------------------------------------------------------------------ clients

struct Stats {
    double min = 0, median = 0, max = 0;
};

Stats stats(std::vector<double> v)
{
    Stats s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.min = v.front();
    s.max = v.back();
    s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    return s;
}

void printLatency(const std::vector<double> &us, long failed)
{
    Stats s = stats(us);
    std::printf(
        "exchanges=%zu\nfailed=%ld\nlatency_min_us=%.1f\nlatency_median_us=%.1f\nlatency_max_us=%.1f\n",
        us.size(), failed, s.min, s.median, s.max);
}

// utime + stime of a process in clock ticks (its ended threads included).
long cpuTicks(int pid)
{
    FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f)
        return -1;
    char buf[2048];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    const char *p = std::strrchr(buf, ')');
    long ut = 0, st = 0;
    if (!p || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &ut, &st) != 2)
        return -1;
    return ut + st;
}

int login(int port, const std::string &client, char *reply)
{
    int s = connectTo(port);
    if (s < 0)
        return -1;
    if (!sendAll(s, frame('L', loginPayload(client, 'C'))) || (*reply = readMessage(s)) == 0) {
        ::close(s);
        return -1;
    }
    return s;
}

int runLogin(int port, int count)
{
    std::vector<double> us;
    long failed = 0;
    for (int i = 0; i < count; i++) {
        auto t0 = Clock::now();
        char reply = 0;
        int s = login(port, "BENCH-LOGIN-" + std::to_string(i % 16), &reply);
        auto t1 = Clock::now();
        if (s < 0 || reply != 'B') {
            failed++;
        } else {
            us.push_back(seconds(t0, t1) * 1e6);
            sendAll(s, frame('X', ""));
        }
        if (s >= 0)
            ::close(s);
    }
    printLatency(us, failed);
    return 0;
}

int runDataPoints(int port, int count, int watchPid)
{
    char reply = 0;
    int s = login(port, "BENCH-DP", &reply);
    if (s < 0 || reply != 'B') {
        std::printf("exchanges=0\nfailed=%d\n", count);
        return 0;
    }
    const std::string dp = frame('S', std::string(100, 'd'));
    std::vector<double> us;
    us.reserve(static_cast<size_t>(count));
    long failed = 0;
    long before = watchPid > 0 ? cpuTicks(watchPid) : 0;
    for (int i = 0; i < count; i++) {
        auto t0 = Clock::now();
        if (!sendAll(s, dp) || readMessage(s) != 'O') {
            failed = count - i;
            break;
        }
        us.push_back(seconds(t0, Clock::now()) * 1e6);
    }
    long after = watchPid > 0 ? cpuTicks(watchPid) : 0;
    sendAll(s, frame('X', ""));
    ::close(s);
    printLatency(us, failed);
    if (watchPid > 0 && !us.empty())
        std::printf("cpu_us_per_exchange=%.2f\n", static_cast<double>(after - before) * 1e6 /
                                                      static_cast<double>(sysconf(_SC_CLK_TCK)) /
                                                      static_cast<double>(us.size()));
    return 0;
}

// The agents log in from a pool of threads, each taking the next agent, so
// that a slow login does not hold the rest back.
int runHold(int port, int agents)
{
    raiseDescriptorLimit();
    std::vector<int> socks(static_cast<size_t>(agents), -1);
    std::atomic<int> next{0}, served{0};
    auto started = Clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < std::min(agents, 64); t++) {
        pool.emplace_back([&] {
            for (int i; (i = next++) < agents;) {
                char reply = 0;
                int s = login(port, "BENCH-AGENT-" + std::to_string(i), &reply);
                if (s < 0)
                    continue;
                socks[static_cast<size_t>(i)] = s;
                if (reply == 'B' && sendAll(s, frame('.', "")) && sendAll(s, frame('h', "")) &&
                    readMessage(s) == 'O' && sendAll(s, frame('S', std::string(100, 'd'))) &&
                    readMessage(s) == 'O')
                    served++;
            }
        });
    }
    for (auto &t : pool)
        t.join();
    std::printf("agents=%d\nserved=%d\nseconds=%.2f\n", agents, served.load(),
                seconds(started, Clock::now()));
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    for (int s : socks)
        if (s >= 0)
            ::close(s);
    return 0;
}

// Bytes of a raw stream to EOF.
size_t readToEnd(int s, char *buf, size_t cap, size_t skipHeader)
{
    size_t total = 0;
    ssize_t r;
    while ((r = ::recv(s, buf, cap, 0)) > 0)
        total += static_cast<size_t>(r);
    return total >= skipHeader ? total - skipHeader : 0;
}

// The payload bytes of the bundle's reply: frames parsed in place in large
// reads, the payloads counted, not unscrambled. A frame shorter than a full
// one ends the message.
size_t readBundle(int s, char *buf, size_t cap)
{
    size_t payload = 0, need = 0; // need: bytes of the current frame's payload still to come
    unsigned char head[3];
    int headGot = 0;
    bool last = false;
    for (;;) {
        ssize_t r = ::recv(s, buf, cap, 0);
        if (r <= 0)
            return payload;
        for (size_t i = 0, n = static_cast<size_t>(r); i < n;) {
            if (need) {
                size_t take = std::min(need, n - i);
                need -= take;
                payload += take;
                i += take;
                if (!need && last)
                    return payload;
                continue;
            }
            head[headGot++] = static_cast<unsigned char>(buf[i++]);
            if (headGot < 3)
                continue;
            headGot = 0;
            need = (static_cast<size_t>(head[1]) << 8) | head[2];
            last = need != kFrameFull;
            if (!need)
                return payload;
        }
    }
}

// arg: the HTTP path, or the bundle's name; crc: the bundle's checksum.
int runFetch(const std::string &mode, int port, int clients, size_t size, const std::string &arg,
             const std::string &crc)
{
    std::vector<double> secs(static_cast<size_t>(clients), 0), loginSecs;
    std::mutex loginLock;
    std::vector<size_t> got(static_cast<size_t>(clients), 0);
    std::atomic<int> ready{0}, busy{0}; // busy: logins answered '*' (server busy)
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; c++) {
        threads.emplace_back([&, c] {
            std::vector<char> buf(1 << 20);
            ready++;
            while (ready < clients)
                std::this_thread::yield();
            auto t0 = Clock::now();
            int s = connectTo(port, 120);
            if (s < 0)
                return;
            size_t bytes = 0;
            if (mode == "raw") {
                bytes = readToEnd(s, buf.data(), buf.size(), 0);
            } else if (mode == "http") {
                const std::string get = "GET " + arg + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
                std::string head;
                if (sendAll(s, get)) {
                    // The header first, then the body to EOF.
                    char ch;
                    while (head.find("\r\n\r\n") == std::string::npos && ::recv(s, &ch, 1, 0) == 1)
                        head += ch;
                    if (head.rfind("HTTP/1.1 200", 0) == 0)
                        bytes = readToEnd(s, buf.data(), buf.size(), 0);
                }
            } else {
                std::string client = "BENCH-FETCH-" + std::to_string(c);
                char reply = sendAll(s, frame('L', loginPayload(client, 'u'))) ? readMessage(s) : 0;
                {
                    std::lock_guard<std::mutex> g(loginLock);
                    loginSecs.push_back(seconds(t0, Clock::now()));
                }
                if (reply == '*')
                    busy++;
                if (reply == 'B' && sendAll(s, frame('}', arg + '\0' + crc + '\0')))
                    bytes = readBundle(s, buf.data(), buf.size());
                sendAll(s, frame('X', ""));
            }
            secs[static_cast<size_t>(c)] = seconds(t0, Clock::now());
            got[static_cast<size_t>(c)] = bytes;
            ::close(s);
        });
    }
    for (auto &t : threads)
        t.join();
    std::vector<double> mbps;
    int whole = 0;
    for (int c = 0; c < clients; c++) {
        if (got[static_cast<size_t>(c)] == size) {
            whole++;
            mbps.push_back(static_cast<double>(size) / secs[static_cast<size_t>(c)] / 1e6);
        }
    }
    Stats s = stats(mbps);
    double mean = 0;
    for (double v : mbps)
        mean += v / static_cast<double>(mbps.size());
    std::printf("sessions=%d\nwhole=%d\nbusy=%d\n", clients, whole, busy.load());
    std::printf("session_MBps_mean=%.2f\nsession_MBps_min=%.2f\nsession_MBps_max=%.2f\n", mean, s.min, s.max);
    if (!loginSecs.empty())
        std::printf("login_median_ms=%.1f\n", stats(loginSecs).median * 1000);
    return 0;
}

// The descriptors of a process: the size of its fd folder where the kernel
// reports the count there (6.2 on), else its entries counted.
long countDescriptors(int pidDir)
{
    struct stat st {
    };
    if (::fstatat(pidDir, "fd", &st, 0) == 0 && st.st_size > 0)
        return st.st_size;
    long n = 0;
    int fd = ::openat(pidDir, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (DIR *d = fd >= 0 ? fdopendir(fd) : nullptr) {
        while (readdir(d))
            n++;
        closedir(d);
    }
    return n;
}

// The cheapest road to the same facts: each process's folder opened once
// (O_PATH), each file opened relative to it and read in one call.
int runProcFloor(int rounds)
{
    char buf[16384];
    long reads = 0, sink = 0;
    timespec a{}, b{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
    for (int r = 0; r < rounds; r++) {
        DIR *proc = opendir("/proc");
        while (dirent *e = readdir(proc)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9')
                continue;
            int pidDir = ::openat(dirfd(proc), e->d_name, O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (pidDir < 0)
                continue;
            for (const char *name : {"stat", "status", "statm", "io"}) {
                int f = ::openat(pidDir, name, O_RDONLY | O_CLOEXEC);
                if (f >= 0) {
                    sink += ::read(f, buf, sizeof buf);
                    ::close(f);
                }
            }
            sink += countDescriptors(pidDir);
            ::close(pidDir);
            reads++;
        }
        closedir(proc);
    }
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
    double us =
        (static_cast<double>(b.tv_sec - a.tv_sec) * 1e6 + static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e3);
    std::printf("processes=%ld\ncpu_us_per_process=%.2f\nbytes_and_descriptors=%ld\n",
                reads / std::max(rounds, 1), reads ? us / static_cast<double>(reads) : 0, sink);
    return 0;
}

int usage()
{
    std::fprintf(
        stderr,
        "usage: zm_benchpeer serve frames|tunnel|sendfile PORTFILE [FILE|AGENTS] | login PORT COUNT |\n"
        "  datapoint PORT COUNT [PID] | hold PORT AGENTS |\n"
        "  fetch raw PORT CLIENTS SIZE | fetch http PORT CLIENTS SIZE PATH |\n"
        "  fetch update PORT CLIENTS SIZE BUNDLE CRC | procfloor ROUNDS\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> a(argv + 1, argv + argc);
    auto num = [&](size_t i) { return i < a.size() ? std::atol(a[i].c_str()) : 0; };
    if (a.size() >= 3 && a[0] == "serve") {
        if (a[1] == "frames")
            EpollServer(answerFrames).run(a[2].c_str());
        if (a[1] == "tunnel") {
            if (a.size() == 4) {
                std::ifstream list(a[3], std::ios::binary);
                if (!list)
                    die(a[3]);
                g_agentList.assign(std::istreambuf_iterator<char>(list), std::istreambuf_iterator<char>());
            }
            EpollServer(answerTunnel).run(a[2].c_str());
        }
        if (a[1] == "sendfile" && a.size() == 4)
            serveSendfile(a[2].c_str(), a[3].c_str());
    }
    if (a.size() == 3 && a[0] == "login")
        return runLogin(static_cast<int>(num(1)), static_cast<int>(num(2)));
    if (a.size() >= 3 && a[0] == "datapoint")
        return runDataPoints(static_cast<int>(num(1)), static_cast<int>(num(2)), static_cast<int>(num(3)));
    if (a.size() == 3 && a[0] == "hold")
        return runHold(static_cast<int>(num(1)), static_cast<int>(num(2)));
    if (a.size() >= 5 && a[0] == "fetch" &&
        ((a[1] == "raw" && a.size() == 5) || (a[1] == "http" && a.size() == 6) ||
         (a[1] == "update" && a.size() == 7)))
        return runFetch(a[1], static_cast<int>(num(2)), static_cast<int>(num(3)), static_cast<size_t>(num(4)),
                        a.size() > 5 ? a[5] : "", a.size() > 6 ? a[6] : "");
    if (a.size() == 2 && a[0] == "procfloor")
        return runProcFloor(static_cast<int>(num(1)));
    return usage();
}
