#include "common/logger.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <shared_mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "zm/platform/clock.h"
#include "zm/platform/net.h"
#include "zm/platform/utf8.h"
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

// What a cut keeps beyond kHalfMax, so that it sees the whole character
// that crosses it (UTF-8: up to four bytes).
constexpr size_t kHeld = kHalfMax + 3;

// A message of at most kHalfMax bytes, written into a fixed buffer: what is
// put is held to kHeld, then fit() cuts it after the last whole character.
class Message
{
public:
    void put(const char *text, size_t len)
    {
        len = std::min(len, kHeld - size_);
        std::memcpy(buf_ + size_, text, len);
        size_ += len;
    }
    template <typename Int> void putNumber(Int value)
    {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        put(digits, static_cast<size_t>(end - digits));
    }
    bool full() const { return size_ == kHeld; }
    void fit() { size_ = zmUtf8Fit({buf_, size_}, kHalfMax); }
    const char *data() const { return buf_; }
    size_t size() const { return size_; }
    // The whole message by vsnprintf, in place of what stands.
    void print(const char *format, va_list args)
    {
        char buf[kHeld + 1];
        const int n = std::vsnprintf(buf, sizeof buf, format, args);
        size_ = 0;
        if (n > 0)
            put(buf, static_cast<size_t>(n));
    }

private:
    char buf_[kHeld];
    size_t size_ = 0;
};

// The conversions that log statements use most (%s, %d, %i, %u and %c, with
// l, ll or z, and %%), written without printf's set-up, which costs more than
// a short line itself; false at the first other one (a flag, a width, a
// precision, a null text), which printf then writes.
bool quickFormat(Message *out, const char *format, va_list args)
{
    for (const char *p = format; *p && !out->full(); p++) {
        if (*p != '%') {
            const char *next = std::strchr(p, '%');
            const size_t len = next ? static_cast<size_t>(next - p) : std::strlen(p);
            out->put(p, len);
            p += len - 1;
            continue;
        }
        int longs = 0;
        bool sized = false;
        for (p++; *p == 'l' && longs < 2; p++)
            longs++;
        if (!longs && *p == 'z') {
            sized = true;
            p++;
        }
        switch (*p) {
        case '%':
            if (longs || sized)
                return false;
            out->put("%", 1);
            break;
        case 's': {
            const char *text = va_arg(args, const char *);
            if (longs || sized || !text)
                return false;
            out->put(text, strnlen(text, kHeld));
            break;
        }
        case 'c': {
            if (longs || sized)
                return false;
            const char c = static_cast<char>(va_arg(args, int));
            out->put(&c, 1);
            break;
        }
        case 'd':
        case 'i':
            if (sized)
                out->putNumber(va_arg(args, ssize_t));
            else if (longs == 2)
                out->putNumber(va_arg(args, long long));
            else if (longs == 1)
                out->putNumber(va_arg(args, long));
            else
                out->putNumber(va_arg(args, int));
            break;
        case 'u':
            if (sized)
                out->putNumber(va_arg(args, size_t));
            else if (longs == 2)
                out->putNumber(va_arg(args, unsigned long long));
            else if (longs == 1)
                out->putNumber(va_arg(args, unsigned long));
            else
                out->putNumber(va_arg(args, unsigned));
            break;
        default:
            return false;
        }
    }
    return true;
}

void formatMessage(Message *out, const char *format, va_list args)
{
    va_list quick;
    va_copy(quick, args);
    const bool done = quickFormat(out, format, quick);
    va_end(quick);
    if (!done)
        out->print(format, args);
    out->fit();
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

void Logger::put(const char *data, size_t len)
{
    if (size_ > cap_) {
        raw(kSwitched, sizeof kSwitched - 1);
        ::close(fd_);
        rotate();
        if (fd_ < 0)
            return;
    }
    raw(data, len);
}

// "MM-DD hh:mm:ss:" is formatted once a second; the milliseconds every time.
void Logger::appendStamp(std::string *out)
{
    const int64_t ms = zmPlatNowMs();
    const int64_t second = ms / 1000;
    if (second != stampSecond_ || stampLen_ == 0) {
        const time_t secs = static_cast<time_t>(second);
        struct tm tm {
        };
        localtime_r(&secs, &tm);
        const int n = std::snprintf(stamp_, sizeof stamp_, "%02d-%02d %02d:%02d:%02d:", tm.tm_mon + 1,
                                    tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        stampLen_ = n > 0 ? std::min(static_cast<size_t>(n), sizeof stamp_ - 1) : 0;
        stampSecond_ = second;
    }
    const int milli = static_cast<int>(ms % 1000);
    const char tail[] = {static_cast<char>('0' + milli / 100), static_cast<char>('0' + milli / 10 % 10),
                         static_cast<char>('0' + milli % 10), ' '};
    out->append(stamp_, stampLen_);
    out->append(tail, sizeof tail);
}

Logger::Half *Logger::openHalf(std::thread::id owner)
{
    for (Half &half : halves_)
        if (half.open && half.owner == owner)
            return &half;
    return nullptr;
}

Logger::Half &Logger::freeHalf(std::thread::id owner)
{
    auto it = std::find_if(halves_.begin(), halves_.end(), [](const Half &h) { return !h.open; });
    Half &half = it != halves_.end() ? *it : halves_.emplace_back();
    half.owner = owner;
    half.open = true;
    half.text.clear();
    return half;
}

void Logger::write(bool end, const char *format, va_list args)
{
    Message message;
    formatMessage(&message, format, args);
    std::lock_guard<std::mutex> guard(lock_);
    if (fd_ < 0)
        return;
    const std::thread::id me = std::this_thread::get_id();
    Half *mine = openHalf(me);
    if (!end) {
        // A begin half that never got its end goes out as it stood.
        if (mine) {
            put(mine->text.data(), mine->text.size());
            mine->open = false;
        }
        if (fd_ < 0)
            return;
        Half &half = freeHalf(me);
        appendStamp(&half.text);
        half.text.append(message.data(), message.size());
        half.text += '\t';
        if (half.text.size() > kHalfMax)
            half.text.resize(zmUtf8Fit(half.text, kHalfMax));
        return;
    }
    if (!mine) {
        char line[kHalfMax + 1];
        std::memcpy(line, message.data(), message.size());
        line[message.size()] = '\n';
        put(line, message.size() + 1);
        return;
    }
    mine->text.append(message.data(), message.size());
    mine->text += '\n';
    put(mine->text.data(), mine->text.size());
    mine->open = false;
}

void Logger::close()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (fd_ < 0)
        return;
    for (Half &half : halves_)
        if (half.open)
            raw(half.text.data(), half.text.size());
    halves_.clear();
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
