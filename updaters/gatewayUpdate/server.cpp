#include "updaters/gatewayUpdate/server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/files.h"
#include "common/home.h"
#include "common/lines.h"
#include "common/log.h"
#include "common/mutex.h"
#include "common/password.h"
#include "common/slotpool.h"
#include "common/strings.h"
#include "common/wire/frame.h"
#include "updaters/core/download.h"
#include "updaters/core/migrate.h"
#include "updaters/gatewayUpdate/lists.h"
#include "updaters/gatewayUpdate/settings.h"
#include "zm/platform/clock.h"
#include "zm/platform/fdlimit.h"
#include "zm/platform/platform.h"
#include "zm/platform/thread.h"
#include "zm/platform/winpath.h"

zmDebugRec *zmDbgErrors = nullptr, *zmDbgTroubleshoot = nullptr, *zmDbgGwServer = nullptr;

namespace
{
const char kCouldNotRetrieve[] = "Could not retrieve bundle from gwupdater.";
constexpr int kBusyCloseMs = 3000;
constexpr size_t kBusyQueueMax = 256; // beyond this a busy socket closes at once
// Descriptors a client slot may hold (its client's socket, its own log, the
// bundle it sends), and those of the rest of the updater (its logs, the
// listener, the downloads); the busy queue holds a socket each.
constexpr uint64_t kDescriptorsPerSlot = 3, kDescriptorsOwn = 256;

// The client threads are detached and serve until the process ends, so their
// slots are never destroyed: freeing them at exit would pull them from under
// a thread still polling its slot.
std::vector<std::unique_ptr<zmClientSlot>> &g_slots = *new std::vector<std::unique_ptr<zmClientSlot>>;
// The slots' in-use flags and hand-over, slot by slot in g_slots' order (which
// grows under its lock); never destroyed either.
ZmSlotPool &g_hand = *new ZmSlotPool;
std::atomic<ZmSocket> g_listener{ZM_INVALID_SOCKET};
std::atomic<int> g_port{-1};
zmDownloadSettings *g_dl = nullptr;

std::string vformat(const char *fmt, va_list ap)
{
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string s(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(s.data(), s.size() + 1, fmt, ap);
    return s;
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    return s;
}

int send(ZmSocket sock, char cmd, const std::string &payload, std::string *err)
{
    return zmSocketWriteMessage(sock, cmd, payload.data(), payload.size(), err);
}

// Sends a refusal whose failure to arrive changes nothing.
void sendError(ZmSocket sock, const std::string &text)
{
    std::string ignored;
    send(sock, 'E', text, &ignored);
}

void logErrorText(const char *location, const std::string &text)
{
    if (text.empty())
        return;
    zmDebugLog(&zmDbgErrors, "%s", location);
    zmDebugLogText(&zmDbgErrors, text.c_str());
}

// How long a slot waits for a client's whole request, from the moment it is
// ready for one: a client that sends nothing, or trickles its bytes, gives
// the thread back after that for another client.
constexpr int64_t kRequestMs = 30000;

// Real milliseconds to wait for ms of the platform clock: fewer when it runs
// fast; a fake clock moves only by hand, so it is looked at every 10 ms.
int64_t realWaitMs(int64_t ms)
{
    if (zmPlatClockIsFake())
        return std::min<int64_t>(ms, 10);
    return static_cast<int64_t>(std::ceil(static_cast<double>(ms) / zmPlatClockSpeed()));
}

// The source of a slot's reads: a request must be whole by its deadline
// (platform clock), and a peer that closes before the first byte of a
// message has ended the connection, not broken a frame.
class SlotSource : public ZmSocketSource
{
public:
    SlotSource(ZmSocket s, int64_t deadlineMs) : ZmSocketSource(s), deadline_(deadlineMs) {}
    // The reader's own time-out or the request's deadline, whichever ends first.
    int waitReadable(int timeoutMs, int *code) override
    {
        const int64_t readerEnd = realMs() + timeoutMs;
        for (;;) {
            int64_t left = std::min(realWaitMs(deadline_ - zmPlatMonoMs()), readerEnd - realMs());
            if (left <= 0)
                return 0;
            int ready =
                ZmSocketSource::waitReadable(static_cast<int>(std::min<int64_t>(left, INT32_MAX)), code);
            if (ready < 0)
                waitError_ = *code;
            if (ready != 0)
                return ready;
        }
    }
    long receive(char *buf, size_t len, int *code) override
    {
        long n = ZmSocketSource::receive(buf, len, code);
        if (n == 0 && !any_)
            closed_ = true;
        if (n > 0)
            any_ = true;
        return n;
    }
    bool closedAtStart() const { return closed_; }
    // The code of a wait that failed, 0 when none did.
    int waitError() const { return waitError_; }

private:
    static int64_t realMs()
    {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    int64_t deadline_;
    bool any_ = false, closed_ = false;
    int waitError_ = 0;
};

// Shut down and closed at once: the client sees what zmSocketClose shows it,
// and the slot is free for the next client without that call's 1 s pause.
void closeSlotSocket(zmClientSlot *slot)
{
    ZmSocket s = slot->sock.load();
    if (zmNetIsValid(s)) {
        zmNetShutdown(s);
        zmNetClose(s);
    }
    slot->sock = ZM_INVALID_SOCKET;
}

// --- busy sockets, closed 3 s after their answer ------------------------------
struct BusyCloser {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::pair<ZmSocket, int64_t>> queue; // socket, close time (monotonic ms)
    bool started = false;
};
// Never destroyed: its thread waits on it until the process ends.
BusyCloser &g_busy = *new BusyCloser;

void busyCloserThread()
{
    for (;;) {
        std::pair<ZmSocket, int64_t> item;
        {
            std::unique_lock<std::mutex> lock(g_busy.m);
            g_busy.cv.wait(lock, [] { return !g_busy.queue.empty(); });
            item = g_busy.queue.front();
            g_busy.queue.pop_front();
        }
        int64_t left = item.second - zmPlatMonoMs();
        if (left > 0)
            zmPlatSleep(left);
        // Shut down and closed at once: a pause here would hold back every
        // socket queued behind this one, one second each.
        zmNetShutdown(item.first);
        zmNetClose(item.first);
    }
}

// --- protocol helpers ------------------------------------------------------------

uint32_t checksumOf(const std::string &text)
{
    unsigned long v = 0;
    if (std::sscanf(text.c_str(), "%lu", &v) != 1)
        return 0;
    return static_cast<uint32_t>(v);
}

// Streams a file as 'B' frames of at most 4095 bytes, an empty one closing a
// file of an exact multiple. 0 and the reason (the error text's form). The
// file is read 16 frames at a time, each frame's bytes straight behind its
// header in one buffer, and the 16 go out from there in one write, scrambled
// in place: one copy in, one out, and a few system calls per 64 KB.
int sendFileFrames(ZmSocket sock, int fd, const std::string &name, std::string *why)
{
    constexpr size_t kFrames = 16;
    constexpr size_t kFrame = ZM_FRAME_HEADER + ZM_FRAME_CHUNK, kBatch = kFrames * ZM_FRAME_CHUNK;
    std::vector<char> buf(kFrames * kFrame);
    for (bool first = true;; first = false) {
        size_t got = 0; // file bytes in the batch
        bool eof = false;
        while (got < kBatch && !eof) {
            iovec iov[kFrames];
            int count = 0;
            for (size_t at = got; at < kBatch; at += iov[count++].iov_len) {
                iov[count].iov_base =
                    buf.data() + at / ZM_FRAME_CHUNK * kFrame + ZM_FRAME_HEADER + at % ZM_FRAME_CHUNK;
                iov[count].iov_len = ZM_FRAME_CHUNK - at % ZM_FRAME_CHUNK;
            }
            ssize_t n = ::readv(fd, iov, count);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                *why = format("FAILED to open bundle '%s'", name.c_str());
                return 0;
            }
            eof = n == 0;
            got += size_t(n);
        }
        if (first && got == 0)
            return 1;
        // The full frames, and at the file's end the short or empty last one.
        const size_t frames = got / ZM_FRAME_CHUNK + (eof ? 1 : 0);
        size_t len = 0;
        for (size_t f = 0; f < frames; ++f) {
            len = std::min(got - f * ZM_FRAME_CHUNK, size_t(ZM_FRAME_CHUNK));
            zmFrameHeaderPut('B', len, buf.data() + f * kFrame);
        }
        std::string err;
        if (frames &&
            !zmSocketWriteFrames(sock, buf.data(), (frames - 1) * kFrame + ZM_FRAME_HEADER + len, &err)) {
            *why = format("zmSocketWrite FAILED: '%s'.\n", err.c_str());
            return 0;
        }
        if (eof)
            return 1;
    }
}

// Sends an opened bundle file and closes it.
int sendBundleFile(ZmSocket sock, int fd, const std::string &name, std::string *why)
{
    if (fd < 0)
        return 0; // the reason is openBundle's
    int ok = sendFileFrames(sock, fd, name, why);
    ::close(fd);
    return ok;
}

// The file of a bundle, opened; -1 and the reason when missing or empty.
int openBundle(const std::string &path, const std::string &name, std::string *why)
{
    int64_t size = zmFileSize(path.c_str());
    if (size < 0) {
        *why = format("Path does not exist for bundle '%s'", name.c_str());
        return -1;
    }
    if (size == 0) {
        *why = format("File size is 0 for bundle '%s'", name.c_str());
        return -1;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        *why = format("FAILED to open bundle '%s'", name.c_str());
    return fd;
}

// The client threads started for updatethreads.
int poolSize(const zmServerOptions &opt)
{
    return std::clamp(opt.threads, 0, ZM_SERVER_THREADS_MAX);
}
} // namespace

// --- helpers for callers ---------------------------------------------------------
std::string zmNulsToLines(const std::string &payload)
{
    std::string out = payload;
    if (out.empty())
        return out;
    for (size_t i = 0; i + 1 < out.size(); ++i)
        if (out[i] == '\0')
            out[i] = '\n';
    if (out.back() == '\0')
        out.pop_back();
    return out;
}

void zmClientLog(zmClientSlot *slot, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::string text = vformat(format, ap);
    va_end(ap);
    zmDebugLogText(&slot->log, text.c_str());
    if (slot->troubleshoot)
        zmDebugLogText(&zmDbgTroubleshoot, text.c_str());
}

void zmServerOptionsFrom(const zmGwSettings &cfg, zmServerOptions *opt)
{
    opt->port = cfg.updatePort;
    opt->threads = cfg.updateThreads;
}

// --- login -----------------------------------------------------------------------
int zmCheckUpdaterLogin(ZmSocket sock, const std::string &payload, std::string *clientId, std::string *err)
{
    if (payload.empty()) {
        *err = "Packet was empty";
        return 0;
    }
    if (payload.size() <= 4) {
        *err = "Packet was invalid";
        return 0;
    }
    if (payload[0] != '9' || payload[1] != 'u') {
        *err = "Invalid protocol";
        sendError(sock, *err);
        return 0;
    }
    // Five NUL-ended fields: client id, VAR ID, customer id, version, agent
    // type. A field or id beyond its buffer is refused, never cut.
    size_t at = 2;
    std::string id;
    for (int field = 1; field <= 5; ++field) {
        size_t end = payload.find('\0', at);
        if (end == std::string::npos || end - at > size_t(ZM_FIELD_MAX)) {
            *err = "Packet was invalid";
            return 0;
        }
        if (field == 1)
            id = payload.substr(at, end - at);
        at = end + 1;
    }
    if (id.size() > size_t(ZM_CLIENT_ID_MAX) || payload.size() < at + 2 * id.size()) {
        *err = "Packet was invalid";
        return 0;
    }
    *clientId = id;
    if (!zmPasswordMatchesId(id, reinterpret_cast<const uint8_t *>(payload.data() + at), 2 * id.size())) {
        *err = "Password invalid";
        sendError(sock, *err);
        return 0;
    }
    std::string sendErr;
    if (!send(sock, 'B', "", &sendErr)) {
        *err = format("ACK FAILED. Error: '%s'", sendErr.c_str());
        return 0;
    }
    return 1;
}

// --- update check ----------------------------------------------------------------
namespace
{
// The answer's reply from the client: 'X' ends well.
int readAck(zmClientSlot *slot, std::string *err)
{
    ZmSocket sock = slot->sock.load();
    char cmd = 0;
    std::string text, readErr;
    if (!zmSocketReadMessage(sock, &cmd, &text, &readErr, 1)) {
        *err = format("zmSocketRead FAILED. Error: '%s'", readErr.c_str());
        return 0;
    }
    if (cmd == 'X')
        return 1;
    if (cmd == 'E') {
        *err = "Error returned from Agent Updater";
        logErrorText("Location: zmSendBinaryListProto8\n", zmNulsToLines(text));
        return 0;
    }
    *err = format("Error returned command from Agent Updater. Cmd: '%c'", cmd);
    return 0;
}
} // namespace

int zmDoCheckForUpdateProto8(zmClientSlot *slot, ZmSocket sock, const std::vector<std::string> &lines,
                             std::string *result)
{
    bool grew = false, anyZero = false;
    int refused = 0;
    std::string why;
    for (size_t i = 4; i + 1 < lines.size(); i += 2) {
        int added = zmBundleListAddFor(lines[i].c_str(), slot->clientId, slot->ip, &why);
        grew |= added == 1;
        refused += added < 0;
        if (lines[i + 1] == "0")
            anyZero = true;
    }
    if (refused)
        zmClientLog(slot, "[%s] %d new bundle name(s) not taken: %s.\n", slot->clientId.c_str(), refused,
                    why.c_str());
    if (grew)
        zmBundleListLog("zmDoCheckForUpdateProto8(): Bundle List Changed:\n");

    const bool listed = zmUpdateListHas(lines[0]);
    char cmd = 'B';
    std::string list;
    if (listed || anyZero) {
        for (size_t i = 4; i + 1 < lines.size(); i += 2) {
            uint32_t own = zmBundleListChecksum(lines[i].c_str());
            uint32_t theirs = checksumOf(lines[i + 1]);
            if (own != 0 && own != theirs && (listed || theirs == 0))
                list += format("%s\n%lu\n", lines[i].c_str(), (unsigned long)own);
        }
    } else {
        for (size_t i = 4; i + 1 < lines.size(); i += 2) {
            uint32_t own = zmBundleListChecksum(lines[i].c_str());
            if (own != 0 && own != checksumOf(lines[i + 1]))
                cmd = 'U';
        }
    }
    *result = !list.empty() ? "Update List Sent" : cmd == 'B' ? "In Sync" : "Out of Sync";

    std::string err;
    if (!send(sock, cmd, list, &err))
        err = format("zmSocketWrite FAILED. Error: '%s'", err.c_str());
    else if (readAck(slot, &err))
        return 1;
    *result = format("zmSendBinaryList FAILED. Error: '%s'", err.c_str());
    return 0;
}

int zmUpdateCheckRequest(ZmSocket sock, const std::string &payload, std::string *result, zmClientSlot *slot)
{
    if (payload.empty()) {
        *result = "Packet was empty";
        sendError(sock, *result);
        return 0;
    }
    std::vector<std::string> lines = zmLines(payload, zmLineEnd::None);
    if (lines.size() < 6 || lines.size() % 2) {
        *result = format("Invalid packet [%d]", int(lines.size()));
        sendError(sock, *result);
        return 0;
    }
    for (const std::string &l : lines)
        if (l.empty()) {
            *result = "Invalid packet data";
            sendError(sock, *result);
            return 0;
        }
    return zmDoCheckForUpdateProto8(slot, sock, lines, result);
}

// --- bundle exchange ---------------------------------------------------------------
int zmDoBundleSend(zmClientSlot *slot, std::string &payload, std::string *err)
{
    if (payload.empty()) {
        *err = "Packet was empty";
        return 0;
    }
    ZmSocket sock = slot->sock.load();
    for (;;) {
        std::vector<std::string> parts = zmTokenizeFields(payload.c_str(), "\n", '\\');
        if (parts.size() != 2) {
            *err = "Invalid packet";
            sendError(sock, *err);
            return 0;
        }
        const std::string &name = parts[0];
        uint32_t wanted = checksumOf(parts[1]);
        // The checksum is compared and the file opened under the list's
        // lock; a download that replaces the file later leaves this copy.
        zmMutexLock(zmBundleListMutex(), "zmDoBundleSend");
        uint32_t own = zmBundleListChecksum(name.c_str());
        std::string why;
        int fd = -1;
        if (own != 0 && own == wanted)
            fd = openBundle(zmHomePath("bundle" ZM_PATH_SEP_STR + name + ".zip"), name, &why);
        zmMutexUnlock(zmBundleListMutex(), "zmDoBundleSend");
        if (own == 0 || own != wanted) {
            zmClientLog(slot, "zmDoBundleSend(): Requested chksum %lu does not match %lu.\n",
                        (unsigned long)wanted, (unsigned long)own);
            sendError(sock, kCouldNotRetrieve);
        } else if (fd < 0 || !sendBundleFile(sock, fd, name, &why)) {
            zmClientLog(slot, "[%s] Bundle '%s' (%lu) not sent: %s\n", slot->peer.c_str(), name.c_str(),
                        (unsigned long)wanted, why.c_str());
            sendError(sock, kCouldNotRetrieve);
        }

        char cmd = 0;
        std::string next, readErr;
        if (!zmSocketReadMessage(sock, &cmd, &next, &readErr, 1)) {
            *err = format("zmSocketRead FAILED. Error: '%s'", readErr.c_str());
            return 0;
        }
        if (cmd == 'X' || cmd == '}') {
            zmClientLog(slot, "[%s] %s sent successfully.\n", slot->peer.c_str(), name.c_str());
            if (cmd == 'X')
                return 1;
            payload = zmNulsToLines(next);
            if (payload.empty())
                return 1;
            continue;
        }
        zmClientLog(slot, "[%s] %s send FAILED.\n", slot->peer.c_str(), name.c_str());
        if (cmd == 'E') {
            logErrorText("Location: zmFileSend\n", next);
            *err = "Error returned from Agent Updater";
        } else {
            *err = format("UNKNOWN RETURN CMD: '%c'\n", cmd);
        }
        return 0;
    }
}

// --- migration ---------------------------------------------------------------------
int zmMigrateRequest(zmClientSlot *slot, std::string &payload, std::string *err)
{
    if (payload.empty()) {
        *err = "Packet was empty";
        return 0;
    }
    std::vector<std::string> lines = zmLines(zmNulsToLines(payload), zmLineEnd::None);
    if (lines.size() <= 3) {
        *err = format("Invalid packet [%d]", int(lines.size()));
        return 0;
    }
    ZmSocket sock = slot->sock.load();
    const std::string &clientId = lines[0], &customerId = lines[2], &osId = lines[3];
    uint32_t crc = 0;
    std::string path, local, sendErr;
    // The path names the bundle in the 'c' answer as Windows writes it; its
    // file is the same path made native below migrate/ by the one helper,
    // which also refuses what could lead out of that folder.
    if (!zmMigrateAvailable(osId.c_str(), &crc, &path) || !zmWinRelPath(path, &local, nullptr)) {
        zmClientLog(slot, "[%s] Migration bundle is not available.\n", slot->peer.c_str());
        send(sock, 'm', "Migration bundle is not available.", &sendErr);
        return 1;
    }
    if (!zmMigrateAllowed(clientId.c_str(), customerId.c_str())) {
        zmClientLog(slot, "[%s] Migration is not allowed.\n", slot->peer.c_str());
        send(sock, 'm', "Migration is not allowed.", &sendErr);
        return 1;
    }
    zmClientLog(slot, "[%s] Migration is available and allowed. Sending chksum %lu.\n", slot->peer.c_str(),
                (unsigned long)crc);
    if (!send(sock, 'c', format("%lu\n%s", (unsigned long)crc, path.c_str()), &sendErr)) {
        *err = format("zmSocketWrite FAILED. Error: '%s'", sendErr.c_str());
        return 0;
    }
    char cmd = 0;
    std::string answer, readErr;
    if (!zmSocketReadMessage(sock, &cmd, &answer, &readErr, 1)) {
        *err = format("zmSocketRead FAILED. Error: '%s'", readErr.c_str());
        return 0;
    }
    if (cmd != '}') {
        *err = format("Unknown cmdCode '%c'", cmd);
        return 0;
    }
    std::string name = zmNulsToLines(answer);
    while (!name.empty() && name.back() == '\n')
        name.pop_back();
    zmClientLog(slot, "[%s] Sending migration bundle '%s'.", slot->peer.c_str(), name.c_str());
    // Only the bundle offered is sent: the client's name, whatever its form,
    // never chooses another file.
    std::string why;
    if (name != path ||
        !sendBundleFile(sock, openBundle(zmHomePath("migrate" ZM_PATH_SEP_STR + local + ".zip"), name, &why),
                        name, &why)) {
        if (!why.empty())
            zmClientLog(slot, "[%s] %s\n", slot->peer.c_str(), why.c_str());
        *err = "Failed to send migration bundle.";
        return 0;
    }
    return 1;
}

// --- dispatch -----------------------------------------------------------------------
int zmUpdateServerDispatch(zmClientSlot *slot, char command, std::string &payload, std::string *err,
                           int *loggedIn)
{
    ZmSocket sock = slot->sock.load();
    const char *peer = slot->peer.c_str();
    std::string sendErr;
    switch (command) {
    case '!':
        send(sock, 'O', "Success", &sendErr);
        return 1;
    case '5':
    case 'A':
    case 'C':
        send(sock, 'E', "The 1.6 GW does not use this protocol.", &sendErr);
        return 1;
    case 'L': {
        if (zmWebDownloadFlag.load()) {
            int secs = zmRandomBetween(10, 30);
            zmClientLog(slot, "Bundles being checked/downloaded from web site. Sending server busy (%ds).\n",
                        secs);
            send(sock, '*', format("%d", secs * 1000), &sendErr);
            return 1;
        }
        if (payload.size() == 14 && std::memcmp(payload.data(), "9utestconnect", 14) == 0) {
            send(sock, 'O', "", &sendErr);
            zmClientLog(slot, "[%s] Login successful for test connect.\n", peer);
            return 1;
        }
        std::string id;
        if (zmCheckUpdaterLogin(sock, payload, &id, err)) {
            slot->clientId = id;
            slot->troubleshoot =
                zmItemIsInList(id, zmTsList::ClientId) || zmItemIsInList(slot->ip, zmTsList::Ip);
            *loggedIn = 1;
            zmClientLog(slot, "[%s] Login successful [%s].\n", peer, id.c_str());
        } else {
            *loggedIn = 0;
            zmClientLog(slot, "[%s] Login FAILED. Error: '%s'\n", peer, err->c_str());
        }
        return 1;
    }
    case '8':
    case '}': {
        if (!*loggedIn) {
            zmClientLog(slot, "[%s] Client not logged in yet. Cannot do proto '%c'.", peer, command);
            return 0;
        }
        std::string text = zmNulsToLines(payload);
        if (command == '8') {
            std::string result;
            if (zmUpdateCheckRequest(sock, text, &result, slot))
                zmClientLog(slot, "[%s] Check for update successful (Proto 8). Type: '%s'.\n",
                            slot->clientId.c_str(), result.c_str());
            else
                zmClientLog(slot, "[%s] Check for update FAILED (Proto 8). Error: '%s'.\n",
                            slot->clientId.c_str(), result.c_str());
            return 1;
        }
        zmClientLog(slot, "[%s] Bundle(s) send requested.\n", peer);
        if (zmDoBundleSend(slot, text, err))
            zmClientLog(slot, "[%s] Bundle(s) sent successfully.\n", peer);
        else
            zmClientLog(slot, "[%s] Bundle(s) send FAILED. Error: '%s'.\n", peer, err->c_str());
        return 1;
    }
    case 'm':
        if (zmMigrateRequest(slot, payload, err))
            zmClientLog(slot, "[%s] Migrate proto was successful.\n", peer);
        else
            zmClientLog(slot, "[%s] Migrate proto FAILED. Error: '%s'.\n", peer, err->c_str());
        return 1;
    default:
        send(sock, 'E', format("Unknown cmdCode: %c", command), &sendErr);
        return 1;
    }
}

// --- client threads -------------------------------------------------------------------
void zmClientServe(zmClientSlot *slot)
{
    int loggedIn = 0;
    while (zmNetIsValid(slot->sock.load())) {
        slot->requestDeadline = zmPlatMonoMs() + kRequestMs;
        SlotSource src(slot->sock.load(), slot->requestDeadline);
        char cmd = 0;
        std::string payload, err;
        if (!zmFrameReadMessage(src, &cmd, &payload, &err, 0)) {
            if (src.waitError())
                zmClientLog(slot,
                            "[%s] WSAWaitForMultipleEvents failed with error %d. Closing socket to client.\n",
                            slot->peer.c_str(), src.waitError());
            else if (src.closedAtStart())
                zmClientLog(slot, "[%s] Client terminated socket. Closing on our end.\n", slot->peer.c_str());
            else
                zmClientLog(slot, "[%s] zmSocketRead failed. Error: '%s'. Closing socket to client.\n",
                            slot->peer.c_str(), err.c_str());
            break;
        }
        zmUpdateServerDispatch(slot, cmd, payload, &err, &loggedIn);
    }
    closeSlotSocket(slot);
    slot->troubleshoot = false;
}

void clientThread(zmClientSlot *slot)
{
    while (g_hand.wait(slot->index)) {
        zmClientServe(slot);
        g_hand.release(slot->index, nullptr);
    }
}

int zmTheadPoolCreate(int count, std::string *err)
{
    for (int i = 0; i < count; ++i) {
        auto slot = std::make_unique<zmClientSlot>();
        slot->index = g_hand.size(); // i, in the one pool a process makes
        std::string name = format("clientThread%d.dbg", slot->index);
        zmDebugRecAllocate(name.c_str(), &slot->log);
        zmDebugOpen(&slot->log, 1);
        zmDebugLog(&slot->log, "Start of Client Thread %d.\n", slot->index);
        zmClientSlot *raw = slot.get();
        g_hand.locked([&] { g_slots.push_back(std::move(slot)); });
        g_hand.add();
        try {
            std::thread(clientThread, raw).detach();
        } catch (const std::system_error &e) {
            zmDebugLog(&zmDbgGwServer, "CreateThread() failed: %d\n", e.code().value());
            *err = format("CreateThread() failed: %d\n", e.code().value());
            return 0;
        }
    }
    return 1;
}

int zmClientSlotAssign(ZmSocket sock, const std::string &ip, int port)
{
    std::string peer = format("%s:%d", ip.c_str(), port);
    int index = g_hand.handOut(g_hand.size(), [&](int i) {
        zmClientSlot *slot = g_slots[static_cast<size_t>(i)].get();
        slot->peer = peer;
        slot->ip = ip;
        slot->clientId.clear();
        slot->troubleshoot = false;
        slot->sock = sock;
    });
    if (index < 0)
        return 0;
    zmDebugLog(&zmDbgGwServer, "Dispatching to thread %d.\n", index);
    return 1;
}

void zmServerBusy(ZmSocket sock)
{
    // Monotonic, and read before the answer goes out: the 3 s are the
    // client's to read it, whatever the wall clock does, and count from the
    // answer even when the queue is reached later.
    const int64_t closeAt = zmPlatMonoMs() + kBusyCloseMs;
    int secs = zmRandomBetween(1, 20);
    zmDebugLog(&zmDbgGwServer, "Too many connections. Sending server busy (%ds).\n", secs);
    std::string err;
    send(sock, '*', format("%d", secs * 1000), &err);
    std::unique_lock<std::mutex> lock(g_busy.m);
    std::string why;
    if (!g_busy.started && zmCreateThread(busyCloserThread, &why))
        g_busy.started = true;
    else if (!g_busy.started)
        zmDebugLog(&zmDbgGwServer, "CreateThread() failed: %s\n", why.c_str());
    // Without the closer (no thread for it yet) the answer goes at once.
    if (!g_busy.started || g_busy.queue.size() >= kBusyQueueMax) {
        lock.unlock();
        zmNetShutdown(sock);
        zmNetClose(sock);
        return;
    }
    g_busy.queue.emplace_back(sock, closeAt);
    g_busy.cv.notify_one();
}

void zmServerThread(zmServerOptions opt)
{
    ZmSocket listener = g_listener.load();
    std::string err;
    const int threads = poolSize(opt);
    if (!zmTheadPoolCreate(threads, &err)) {
        zmDebugLog(&zmDbgGwServer, "zmTheadPoolCreate() failed. Emsg: '%s'\n", err.c_str());
        return;
    }
    if (opt.downloads && !zmDownloadThreadStart(*g_dl, &err)) {
        zmDebugLog(&zmDbgGwServer, "zmCreateDownloadThread() failed. Emsg: '%s'\n", err.c_str());
        return;
    }
    zmPlatSleep(opt.acceptPauseMs);
    for (;;) {
        std::string ip;
        int port = 0;
        ZmSocket s = zmNetAccept(listener, &ip, &port);
        if (!zmNetIsValid(s)) {
            zmDebugLog(&zmDbgGwServer, "accept() failed: %d.\n", zmNetLastError());
            // A listener that keeps failing (descriptors exhausted) must not spin.
            zmPlatSleep(100);
            continue;
        }
        zmDebugLog(&zmDbgGwServer, "Accepted client: %s:%d\n", ip.c_str(), port);
        // Replies are written whole; none waits for the acknowledgement of
        // the one before (the last frame of a bundle would wait for the
        // client's delayed ACK).
        zmNetSetNoDelay(s);
        if (!zmClientSlotAssign(s, ip, port))
            zmServerBusy(s);
    }
}

int zmStartServer(const zmServerOptions &opt, const zmDownloadSettings &dl)
{
    zmDebugRecAllocate("gwserver.dbg", &zmDbgGwServer);
    zmDebugOpen(&zmDbgGwServer, 1);
    zmDebugLog(&zmDbgGwServer, "Start of Server Thread.\n");
    if (!zmNetStartup()) {
        zmDebugLog(&zmDbgGwServer, "WSAStartup() failed with error %d\n", zmNetLastError());
        return 1;
    }
    const int backlog = std::max(ZM_SERVER_BACKLOG_MIN, ZM_SERVER_BACKLOG_PER_THREAD * poolSize(opt));
    // At 256 slots more than a unit's soft limit of 1024.
    std::string note;
    if (!zmPlatRaiseFileLimit(kDescriptorsPerSlot * static_cast<uint64_t>(poolSize(opt)) + kBusyQueueMax +
                                  kDescriptorsOwn,
                              std::to_string(poolSize(opt)) + " client slots", &note))
        zmDebugLog(&zmDbgGwServer, "%s\n", note.c_str());
    ZmSocket listener;
    for (;;) {
        int step = 0;
        listener = zmNetListenSteps(nullptr, opt.port, backlog, &step);
        if (zmNetIsValid(listener))
            break;
        if (step == ZM_NET_LISTEN_LISTEN) {
            zmDebugLog(&zmDbgGwServer, "listen() failed: %d\n", zmNetLastError());
            return 1;
        }
        zmDebugLog(&zmDbgGwServer,
                   step == ZM_NET_LISTEN_SOCKET ? "socket() failed with error %d\n"
                                                : "bind() failed with error %d\n",
                   zmNetLastError());
        zmDebugLog(&zmDbgGwServer, "Will try again in 5 seconds\n");
        zmPlatSleep(5000);
    }
    g_listener = listener;
    g_port = zmNetLocalPort(listener);
    g_dl = new zmDownloadSettings(dl); // lives with the process, as the thread does
    try {
        std::thread(zmServerThread, opt).detach();
    } catch (const std::system_error &e) {
        zmDebugLog(&zmDbgGwServer, "CreateThread() failed: %d\n", e.code().value());
        return 1;
    }
    return 0;
}

int zmServerPort()
{
    return g_port.load();
}
