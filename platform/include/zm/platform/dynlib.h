// Libraries a program loads when it first needs them instead of at its
// start: most runs never call them, and a library with what it pulls in would
// otherwise be mapped, and partly resident, in every process. Each is loaded
// by its SONAME into a table of its functions:
//   zmDynLibLoad          opens a file and has a table filled from it
//   ZmDynLib              a process's one loading of a library into its
//                         table, on the first get(); null when it cannot be
//                         loaded, and then error() says why
//   ZM_DYNLIB_TRAMPOLINE  a function of the library defined under its own
//                         name, calling through the table, so that callers
//                         read as plain calls of the library
#pragma once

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
    using Load = bool (*)(const char *file, Table *table, std::string *err);
    // consequence, when given, follows the reason in one line on stderr
    // when the library cannot be loaded.
    ZmDynLib(const char *file, Load load, const char *consequence = nullptr)
        : file_(file), load_(load), consequence_(consequence)
    {
    }

    const Table *get()
    {
        std::call_once(once_, [this] {
            loaded_ = load_(file_, &table_, &error_);
            if (!loaded_ && consequence_)
                std::fprintf(stderr, "%s; %s\n", error_.c_str(), consequence_);
        });
        return loaded_ ? &table_ : nullptr;
    }
    const std::string &error() const { return error_; }
    // Before the first get(): the file loaded in place of the SONAME (tests).
    void useFile(const char *file) { file_ = file; }

private:
    const char *file_;
    Load load_;
    const char *consequence_;
    std::once_flag once_;
    Table table_;
    bool loaded_ = false;
    std::string error_;
};

// Defines `result name parameters` to call table()->name, or to give
// `failure` when table() is null. Hidden, so that it never stands in for the
// loaded library's own function (the library's calls to itself), even in a
// program that exports its symbols.
#define ZM_DYNLIB_TRAMPOLINE(table, failure, result, name, parameters, arguments)                            \
    extern "C" __attribute__((visibility("hidden"))) result name parameters                                  \
    {                                                                                                        \
        const auto *api = table();                                                                           \
        if (!api)                                                                                            \
            return failure;                                                                                  \
        return api->name arguments;                                                                          \
    }
