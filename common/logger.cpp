#include "common/logger.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <shared_mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "zm/platform/clock.h"
#include "zm/platform/net.h"
#include "zm/platform/winerror.h"
#include "zm/platform/winhttp.h"

namespace
{
constexpr size_t kHalfMax = 255;
constexpr char kSwitched[] = "\n===============Switched to next log================\n\n";
constexpr char kFinished[] = "\n===============Finish Loging================\n\n";

int32_t usableCap(int32_t cap)
{
    return cap > 0 ? cap : ZM_LOG_DEFAULT_CAP;
}

std::string vformat(const char *format, va_list args)
{
    char buf[kHalfMax + 1];
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    if (n < 0)
        return "";
    return std::string(buf, std::min(static_cast<size_t>(n), kHalfMax));
}

std::string timePrefix()
{
    int64_t ms = zmPlatNowMs();
    time_t secs = static_cast<time_t>(ms / 1000);
    struct tm tm {
    };
    localtime_r(&secs, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d-%02d %02d:%02d:%02d:%03d ", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return buf;
}

// The process's log: shared by every writer, taken whole by closeLog.
std::shared_mutex g_slotLock;
Logger *g_log = nullptr;
std::atomic<bool> g_debug{true};

void writeHalf(bool end, bool debug, const char *format, va_list args)
{
    if (debug && !g_debug.load())
        return;
    std::shared_lock<std::shared_mutex> slot(g_slotLock);
    if (g_log)
        g_log->write(end, format, args);
}
} // namespace

Logger::Logger(const std::string &fileName, bool append, int32_t cap)
    : cap_(usableCap(cap)), fileName_(fileName), backupName_(fileName + ".1"), append_(append)
{
    reopen();
}

Logger::~Logger()
{
    close();
}

void Logger::reopen()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (fd_ >= 0)
        ::close(fd_);
    rotate();
}

// An O_APPEND descriptor and the size kept here: a line is one write, with no
// seek to learn where the file ends.
void Logger::rotate()
{
    std::remove(backupName_.c_str());
    std::rename(fileName_.c_str(), backupName_.c_str());
    fd_ = ::open(fileName_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append_ ? O_APPEND : O_TRUNC), 0666);
    struct stat st {
    };
    size_ = fd_ >= 0 && fstat(fd_, &st) == 0 ? st.st_size : 0;
}

void Logger::raw(const char *data, size_t len)
{
    while (len > 0) {
        ssize_t n = ::write(fd_, data, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        len -= static_cast<size_t>(n);
        size_ += n;
    }
}

void Logger::setCap(int32_t cap)
{
    std::lock_guard<std::mutex> guard(lock_);
    cap_ = usableCap(cap);
}

void Logger::put(const std::string &text)
{
    if (size_ > cap_) {
        raw(kSwitched, sizeof kSwitched - 1);
        ::close(fd_);
        rotate();
        if (fd_ < 0)
            return;
    }
    raw(text.data(), text.size());
}

void Logger::write(bool end, const char *format, va_list args)
{
    std::string message = vformat(format, args);
    std::lock_guard<std::mutex> guard(lock_);
    if (fd_ < 0)
        return;
    const std::thread::id me = std::this_thread::get_id();
    auto mine = pending_.find(me);
    if (!end) {
        std::string half = (timePrefix() + message + "\t").substr(0, kHalfMax);
        // A begin half that never got its end goes out as it stood.
        if (mine != pending_.end())
            put(mine->second);
        if (fd_ >= 0)
            pending_[me] = half;
        return;
    }
    std::string entry;
    if (mine != pending_.end()) {
        entry = std::move(mine->second);
        pending_.erase(mine);
    }
    entry += message;
    entry += '\n';
    put(entry);
}

void Logger::close()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (fd_ < 0)
        return;
    for (auto &half : pending_)
        raw(half.second.data(), half.second.size());
    pending_.clear();
    raw(kFinished, sizeof kFinished - 1);
    ::close(fd_);
    fd_ = -1;
}

void openProcessLog(const std::string &fileName, bool append, int32_t cap)
{
    auto *log = new Logger(fileName, append, cap);
    std::unique_lock<std::shared_mutex> slot(g_slotLock);
    delete g_log;
    g_log = log;
}

void closeLog()
{
    std::unique_lock<std::shared_mutex> slot(g_slotLock);
    delete g_log; // closes it
    g_log = nullptr;
}

void setProcessLogCap(int32_t cap)
{
    std::shared_lock<std::shared_mutex> slot(g_slotLock);
    if (g_log)
        g_log->setCap(cap);
}

void setDebugSwitch(bool on)
{
    g_debug = on;
}

bool debugSwitch()
{
    return g_debug.load();
}

void logBegin(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    writeHalf(false, false, format, args);
    va_end(args);
}

void logEnd(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    writeHalf(true, false, format, args);
    va_end(args);
}

void debugBegin(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    writeHalf(false, true, format, args);
    va_end(args);
}

void debugEnd(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    writeHalf(true, true, format, args);
    va_end(args);
}

std::string windowsErrorText(ZmDword code)
{
    // The system's table (Winsock's codes among them), then WinHTTP's.
    std::string text = zmPlatErrorText(code);
    if (text.empty())
        text = zmNetErrorText(static_cast<int>(code));
    if (text.empty())
        text = zmWinHttpErrorText(code);
    return text;
}

void logLastError()
{
    const ZmDword code = zmPlatGetLastError();
    if (code == 0)
        return;
    const std::string text = windowsErrorText(code);
    if (!text.empty())
        ZM_GWLOG("util", "Reason:%d \n Description: %s", static_cast<int>(code), text.c_str());
    else
        ZM_GWLOG("util", "MS Error code: %d", static_cast<int>(code));
}
