// The console frame and the ZIP tools (see console.h).
#include "common/console.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/cabundle.h"
#include "common/strings.h"
#include "zm/platform/zip.h"

const char *zmArgGetValue(int argc, char **argv, const char *opt)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], opt) == 0)
            return i + 1 < argc ? argv[i + 1] : nullptr;
    return nullptr;
}

int zmArgIsSet(int argc, char **argv, const char *opt)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], opt) == 0)
            return 1;
    return 0;
}

void zmConsolePause(int pause, const char *outFile)
{
    if (!pause || outFile)
        return;
    std::fputs("Press <enter> to continue...\n", stdout);
    std::fflush(stdout);
    std::getchar();
}

void zmConsolePrintf(const char *outFile, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    char *text = nullptr;
    int n = vasprintf(&text, format, ap);
    va_end(ap);
    if (n >= 0) {
        zmConsoleOut(text, outFile);
        std::free(text);
    }
}

int zmConsoleResolve(const std::string &host, std::string *address)
{
    char err[ZM_ERR_LEN] = "";
    if (zmIsDottedQuad(host.c_str(), err)) {
        *address = host;
        return 1;
    }
    char ip[64] = "";
    if (!zmResolveHost(host.c_str(), ip, err))
        return 0;
    *address = ip;
    return 1;
}

// --- ZIP tools -----------------------------------------------------------------

namespace
{

// "<word> argv[2] argv[3] ...", split again on blanks: an argument that
// holds a blank becomes two, as the tools have always taken them.
std::vector<std::string> wordList(const char *word, int argc, char **argv)
{
    std::string line = word;
    for (int i = 2; i < argc; ++i)
        line += std::string(" ") + argv[i];
    std::vector<std::string> words;
    zmStringArray array = nullptr;
    int count = 0;
    char err[ZM_ERR_LEN] = "";
    if (zmTokenizeString(line.c_str(), " ", 0, &array, &count, err))
        for (int i = 0; i < count; ++i)
            words.emplace_back(array[i]);
    zmStringArrayFree(array);
    return words;
}

int pauseFlag(int argc, char **argv)
{
    return zmArgIsSet(argc, argv, "-p");
}

} // namespace

void zmConsoleZip(int argc, char **argv, FILE *)
{
    const char *outFile = zmArgGetValue(argc, argv, "-f");
    if (argc - 2 >= 2) {
        // No zip routine: the words are collected and dropped.
        (void)wordList("zip", argc, argv);
        return;
    }
    zmConsolePrintf(outFile, "Syntax: %s -zip [options] file.zip file1 [file2 ...]\n", argv[0]);
    zmConsolePause(pauseFlag(argc, argv), outFile);
}

void zmConsoleUnzip(int argc, char **argv, FILE *)
{
    const char *outFile = zmArgGetValue(argc, argv, "-f");
    if (argc < 3) {
        zmConsolePrintf(outFile, "Syntax: %s -unzip file.zip\n", argv[0]);
        zmConsolePause(pauseFlag(argc, argv), outFile);
        return;
    }
    std::string err;
    std::fflush(stdout);
    // Its result is not the tool's: the unpacker prints its own findings.
    if (!zmUnzip(wordList("unzip", argc, argv), zmMaxUnpackBytes(), &err))
        std::fprintf(stderr, "unzip: %s\n", err.c_str());
}
