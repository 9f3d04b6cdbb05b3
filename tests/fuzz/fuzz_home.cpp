#include "tests/fuzz/fuzz_home.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>

#include <sys/socket.h>

#include "common/home.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/spool.h"
#include "tests/support/testenv.h"
#include "zm/platform/clock.h"

const std::string &zmFuzzHome()
{
    // Statics: made once, removed by their destructors at exit.
    static ZmTestPlatformRoot root;
    static ZmTempDir home;
    static const bool ready = [] {
        setenv("TZ", "UTC0", 1);
        tzset();
        zmHomeSet(home.path().c_str());
        // As the agent body does: no heap walk at every data point.
        zmMemCheckSet(0);
        return true;
    }();
    (void)ready;
    return home.path();
}

void zmFuzzWrite(const std::string &rel, const void *data, size_t size)
{
    if (!zmTestWriteFile(zmFuzzHome() + "/" + rel, std::string(static_cast<const char *>(data), size)))
        std::abort(); // the fuzz target itself is broken, not the input
}

std::string zmFuzzRead(const std::string &rel)
{
    return zmTestReadFile(zmFuzzHome() + "/" + rel);
}

const std::string &zmFuzzAgentHome(std::initializer_list<const char *> folders)
{
    const std::string &home = zmFuzzHome();
    for (const char *f : folders)
        std::filesystem::create_directories(home + "/" + f);
    zmPlatClockFake(1705320000);
    zmLogSetOff(1);
    zmDpQueueInit();
    zmLogIdInit();
    return home;
}

namespace
{

// A thread made once that runs one job at a time: a thread of the
// sanitizers costs more to make and to end than most inputs take to run.
class Helper
{
public:
    Helper()
    {
        std::thread([this] { loop(); }).detach();
    }
    void start(std::function<void()> job)
    {
        std::lock_guard<std::mutex> g(m_);
        job_ = std::move(job);
        done_ = false;
        cv_.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [&] { return done_; });
    }

private:
    void loop()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> l(m_);
                cv_.wait(l, [&] { return job_ != nullptr; });
                job = std::move(job_);
                job_ = nullptr;
            }
            job();
            std::lock_guard<std::mutex> g(m_);
            done_ = true;
            cv_.notify_all();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::function<void()> job_;
    bool done_ = true;
};

// Never destroyed: their threads wait for work until the process ends.
Helper &writerThread()
{
    static Helper *h = new Helper;
    return *h;
}

Helper &readerThread()
{
    static Helper *h = new Helper;
    return *h;
}

// Appends what peer holds to out: to its end, or with MSG_DONTWAIT until it
// holds no more for now.
void readAll(int peer, int flags, std::vector<uint8_t> &out)
{
    uint8_t buf[8192];
    for (;;) {
        ssize_t n = ::recv(peer, buf, sizeof buf, flags);
        if (n <= 0)
            return;
        out.insert(out.end(), buf, buf + n);
    }
}

// Reads the replies of a serve that has run for a few milliseconds: a
// server blocked on a full socket would otherwise wait for a reader that
// comes only after it ends. It looks on a clock of its own, so an input that
// ends at once never wakes it and costs nothing.
class Drainer
{
public:
    Drainer()
    {
        std::thread([this] { loop(); }).detach();
    }
    void begin(int peer, std::vector<uint8_t> *out)
    {
        std::lock_guard<std::mutex> g(m_);
        peer_ = peer;
        out_ = out;
        serial_++;
    }
    void end()
    {
        std::lock_guard<std::mutex> g(m_);
        peer_ = -1;
        out_ = nullptr;
    }

private:
    void loop()
    {
        uint64_t seen = 0;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::lock_guard<std::mutex> g(m_);
            // A serve that began since the last look gets its few
            // milliseconds first.
            if (peer_ < 0 || serial_ != seen) {
                seen = serial_;
                continue;
            }
            readAll(peer_, MSG_DONTWAIT, *out_);
        }
    }
    std::mutex m_;
    int peer_ = -1;
    std::vector<uint8_t> *out_ = nullptr;
    uint64_t serial_ = 0;
};

Drainer &drainer()
{
    static Drainer *d = new Drainer; // never destroyed, as the helpers
    return *d;
}

} // namespace

std::vector<uint8_t> zmFuzzConverse(int peer, const uint8_t *data, size_t size,
                                    const std::function<void()> &serve)
{
    std::vector<uint8_t> out;
    writerThread().start([&] {
        size_t at = 0;
        while (at < size) {
            ssize_t n = ::send(peer, data + at, size - at, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            at += static_cast<size_t>(n);
        }
        ::shutdown(peer, SHUT_WR);
    });
    readerThread().start([&] { readAll(peer, 0, out); });
    serve();
    writerThread().wait();
    readerThread().wait();
    return out;
}

std::vector<uint8_t> zmFuzzServe(int peer, int server, const uint8_t *data, size_t size,
                                 const std::function<void()> &serve)
{
    // The kernel caps the size asked for at its own maximum. Each frame a
    // server sends costs a buffer of its own, far more than its bytes.
    const int bufferSize = 64 << 20;
    ::setsockopt(peer, SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);
    ::setsockopt(server, SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);
    size_t at = 0;
    while (at < size) {
        ssize_t n = ::send(peer, data + at, size - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0)
            return zmFuzzConverse(peer, data + at, size - at, serve);
        at += static_cast<size_t>(n);
    }
    ::shutdown(peer, SHUT_WR);
    std::vector<uint8_t> out;
    drainer().begin(peer, &out);
    serve();
    drainer().end();
    readAll(peer, 0, out);
    return out;
}
