// The rotating file logger of the gateway and the tunnel client proxy, and
// the process's one log they write through:
//   Logger                    one log file with its cap and its backup
//                             (the name with ".1" appended)
//   openProcessLog, closeLog  the process's Logger; calls without one are
//                             dropped
//   setProcessLogCap          a new cap for the open log
//   logBegin, logEnd          one entry: the begin half (time, source
//                             position), then the end half (the message)
//   debugBegin, debugEnd      the same, written only while the debug switch
//                             is on (setDebugSwitch; on at start)
//   ZM_GWLOG, ZM_GWDEBUG      a whole entry from a source module and line
//   logLastError              the thread's last Windows error, when there is
//                             one, as an entry of the module util
//   windowsErrorText          the text that entry gives a code
// An entry reads "%02d-%02d %02d:%02d:%02d:%03d " (month, day, time with
// milliseconds), "module:(line)", a TAB, the message and a line end. Each
// half is cut at 255 bytes, after the last whole character that fits, the
// message before its line end, which always stays. A thread's begin half
// waits for its end half and the entry is written whole, so the entries of
// threads never mix.
// It lives in common/ as a library of its own (zm_gwlogger, on the platform
// layer alone) since the gateway and the tunnel client proxy both write
// through it and neither links the runtime library.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The cap of a log; a cap of 0 or less is this one.
constexpr int32_t ZM_LOG_DEFAULT_CAP = 10000000;

class Logger
{
public:
    // Opens the log with reopen(); append: the file's end, else emptied.
    Logger(const std::string &fileName, bool append, int32_t cap);
    ~Logger();
    Logger(const Logger &) = delete;
    Logger &operator=(const Logger &) = delete;

    // Deletes the backup, moves the file to the backup name and opens the
    // file anew; a file that cannot be opened leaves the logger silent.
    void reopen();
    // One half of an entry. Before an entry goes into a file larger than the
    // cap, the file gets the switch banner and becomes the backup (the older
    // backup is deleted), and the entry starts a new file.
    void write(bool end, const char *format, va_list args);
    // The finish banner, then the file is closed.
    void close();
    void setCap(int32_t cap);

private:
    // A thread's begin half, held until its end half; a closed one keeps its
    // buffer for the next.
    struct Half {
        std::thread::id owner;
        bool open = false;
        std::string text;
    };

    void put(const char *data, size_t len);
    void rotate();
    void raw(const char *data, size_t len);
    void appendStamp(std::string *out);
    Half *openHalf(std::thread::id owner);
    Half &freeHalf(std::thread::id owner);

    std::mutex lock_;
    int fd_ = -1;
    int64_t size_ = 0; // bytes in the file, as the cap counts them
    int32_t cap_;
    std::string fileName_, backupName_;
    bool append_;
    std::vector<Half> halves_; // as many as threads have been inside an entry at once
    int64_t stampSecond_ = 0;  // the second of stamp_
    char stamp_[32] = {};
    size_t stampLen_ = 0;
};

void openProcessLog(const std::string &fileName, bool append, int32_t cap);
// Closes and deletes the process's Logger; later calls write nothing.
void closeLog();
void setProcessLogCap(int32_t cap);

void setDebugSwitch(bool on);
bool debugSwitch();

void logBegin(const char *format, ...) __attribute__((format(printf, 1, 2)));
void logEnd(const char *format, ...) __attribute__((format(printf, 1, 2)));
void debugBegin(const char *format, ...) __attribute__((format(printf, 1, 2)));
void debugEnd(const char *format, ...) __attribute__((format(printf, 1, 2)));

void logLastError();
// The system's or the WinHTTP module's text of a Windows code, "" for none.
std::string windowsErrorText(uint32_t code);

#define ZM_GWLOG(module, ...) (logBegin("%s:(%d)", module, __LINE__), logEnd(__VA_ARGS__))
// With the switch off a debug pair costs a look at the switch, its values unread.
#define ZM_GWDEBUG(module, ...)                                                                              \
    (debugSwitch() ? (debugBegin("%s:(%d)", module, __LINE__), debugEnd(__VA_ARGS__)) : (void)0)
