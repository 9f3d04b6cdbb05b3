// Libraries a program loads when it first needs them instead of at its
// start: most runs never call them, and a library with what it pulls in would
// otherwise be mapped, and partly resident, in every process. Each is loaded
// by its SONAME into a table of its functions:
//   zmDynLibLoad          opens a file and has a table filled from it
//   ZmDynLib              a process's one loading of a library into its
//                         table, on the first get(); null when it cannot be
//                         loaded, and then error() says why; hide() lets a
//                         test be a process without it
//   ZM_DYNLIB_TRAMPOLINE  a function of the library defined under its own
//                         name, calling through the table, so that callers
//                         read as plain calls of the library
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

// The address of a function of the opened file, null when it has none.
using ZmDynLibFind = std::function<void *(const char *name)>;

// Opens file and hands fill the finder of its functions. False with
// "<what> <file> cannot be loaded: <why>" or "<what> <file> lacks <names>" in
// *err when the file or a function is missing; nothing stays loaded then. A
// loaded library stays for the life of the process, as its state does.
bool zmDynLibLoad(const char *what, const char *file, const std::function<void(const ZmDynLibFind &)> &fill,
                  std::string *err);

template <typename Table> class ZmDynLib
{
public:
    // Fills every entry of a table with find.
    using Fill = void (*)(Table *table, const ZmDynLibFind &find);
    // consequence, when given, follows the reason in one line on stderr
    // when the library cannot be loaded.
    ZmDynLib(const char *what, const char *file, Fill fill, const char *consequence = nullptr)
        : what_(what), file_(file), fill_(fill), consequence_(consequence),
          hiddenError_(std::string(what) + " " + file + " cannot be loaded: hidden by a test")
    {
    }

    // One loading of file into *table, as zmDynLibLoad; *table is left as it
    // was when that fails.
    bool load(const char *file, Table *table, std::string *err) const
    {
        Table got;
        if (!zmDynLibLoad(
                what_, file, [&](const ZmDynLibFind &find) { fill_(&got, find); }, err))
            return false;
        *table = got;
        return true;
    }
    // The process's table, loaded on the first call.
    const Table *get()
    {
        std::call_once(once_, [this] {
            loaded_ = load(file_, &table_, &error_);
            if (!loaded_ && consequence_)
                std::fprintf(stderr, "%s; %s\n", error_.c_str(), consequence_);
        });
        return loaded_ && !hidden_.load(std::memory_order_relaxed) ? &table_ : nullptr;
    }
    const std::string &error() const
    {
        return hidden_.load(std::memory_order_relaxed) ? hiddenError_ : error_;
    }
    // Before the first get(): the file loaded in place of the SONAME (tests).
    void useFile(const char *file) { file_ = file; }
    // Tests: while hidden, get() and error() answer as for a library that
    // cannot be loaded; what was loaded stays, and answers again after.
    void hide(bool hidden) { hidden_.store(hidden, std::memory_order_relaxed); }

private:
    const char *what_;
    const char *file_;
    Fill fill_;
    const char *consequence_;
    std::once_flag once_;
    Table table_;
    bool loaded_ = false;
    std::string error_;
    std::atomic<bool> hidden_{false};
    const std::string hiddenError_;
};

// Defines `result name parameters` to call table()->name, or to give
// `failure` when table() is null. Hidden, so that it never stands in for the
// loaded library's own function (the library's calls to itself), even in a
// program that exports its symbols.
#define ZM_DYNLIB_TRAMPOLINE(table, failure, result, name, parameters, arguments)                            \
    extern "C" __attribute__((visibility("hidden"))) result name parameters                                  \
    {                                                                                                        \
        const auto *loaded = table();                                                                        \
        if (!loaded)                                                                                         \
            return failure;                                                                                  \
        return loaded->name arguments;                                                                       \
    }
