#include "common/sishelp.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <unistd.h>

#include "common/crc32.h"
#include "common/files.h"
#include "common/hostfacts.h"
#include "common/memory.h"
#include "common/override.h"
#include "common/strings.h"
#include "zm/platform/clock.h"

// --- timers ------------------------------------------------------------------

int64_t zmTickSeconds()
{
    return zmPlatMonoMs() / 1000;
}

void zmNextTimeAdd(zmTimer *timer, int64_t now, int64_t seconds)
{
    timer->due = now + seconds;
    timer->set = 1;
}

int zmTimeIsDue(const zmTimer *timer, int64_t now)
{
    return !timer->set || now >= timer->due ? 1 : 0;
}

// --- identity ----------------------------------------------------------------

std::string zmGetHostName()
{
    std::string host = zmNetHostName();
    if (host.empty())
        return "unknown";
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_CANONNAME;
    addrinfo *found = nullptr;
    std::string name = host;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found) {
        if (found->ai_canonname && *found->ai_canonname)
            name = found->ai_canonname;
        freeaddrinfo(found);
    }
    return name;
}

char *zmGetOsId()
{
    char value[ZM_OVERRIDE_LEN];
    if (zmOverrideRead("osid", value) && *value)
        return zmStrDup(value);
    std::string detected;
    if (zmOsIdDetect(&detected) && !detected.empty())
        return zmStrDup(detected.c_str());
    return zmStrDup("Unknown");
}

char *zmOsMajorFromOsId(const char *osId)
{
    if (!osId)
        return nullptr;
    if (std::strncmp(osId, "Linux", 5) == 0)
        return zmStrDup("Linux");
    std::vector<std::string> parts = zmTokenizeFields(osId, "_", '+');
    return zmStrDup(parts.empty() ? "" : parts.front().c_str());
}

int zmWsaStartupOnce()
{
    static std::once_flag once;
    static int ok = 0;
    std::call_once(once, [] { ok = zmNetStartup(); });
    return ok;
}

// --- arguments -------------------------------------------------------------------

int zmArgGetInt(int argc, char **argv, const char *option, int byDefault)
{
    if (!option)
        return byDefault;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], option) == 0) {
            int n = 0;
            if (i + 1 < argc && std::sscanf(argv[i + 1], "%d", &n) == 1 && n > 0)
                return n;
            return byDefault;
        }
    return byDefault;
}

int zmOverrideGetInt(const char *name)
{
    int n = 0;
    return zmOverrideReadInt(name, &n) ? n : 0;
}

// --- files ---------------------------------------------------------------------------

uint32_t zmFileCrc32(const char *path, int binary)
{
    if (!path)
        return 0xFFFFFFFFu;
    if (binary)
        return zmFileCrc32(path);
    int fd = openFile(path, O_RDONLY, 0, nullptr);
    if (fd < 0)
        return 0xFFFFFFFFu;
    uint32_t crc = 0;
    unsigned char block[4096];
    bool pendingCr = false; // a CR at the end of a block, its LF maybe in the next
    ssize_t n;
    while ((n = readFileBytes(fd, block, sizeof block, nullptr)) > 0) {
        unsigned char text[sizeof block + 1];
        size_t len = 0;
        for (ssize_t i = 0; i < n; ++i) {
            if (pendingCr) {
                pendingCr = false;
                if (block[i] != '\n')
                    text[len++] = '\r';
            }
            if (block[i] == '\r')
                pendingCr = true;
            else
                text[len++] = block[i];
        }
        crc = zmCrc32Update(crc, text, len);
    }
    if (pendingCr)
        crc = zmCrc32Update(crc, "\r", 1);
    close(fd);
    return crc;
}

std::string zmFileFirstLine(const char *path)
{
    FILE *f = path ? std::fopen(path, "r") : nullptr;
    if (!f)
        return "";
    char line[512] = "";
    if (!std::fgets(line, sizeof line, f))
        line[0] = '\0';
    std::fclose(f);
    line[std::strcspn(line, "\n")] = '\0';
    return line;
}

// --- texts -------------------------------------------------------------------------

void zmChopLast(char *text)
{
    if (text && *text)
        text[std::strlen(text) - 1] = '\0';
}

int zmKeyValueLookup(const char *text, const char *key, char *value, size_t size)
{
    if (!value || size == 0)
        return 0;
    value[0] = '\0';
    if (!text || !key)
        return 0;
    std::string k = key;
    std::vector<char> trimmedKey(k.begin(), k.end());
    trimmedKey.push_back('\0');
    std::string tag = std::string(zmTrim(trimmedKey.data())) + "=";
    for (const std::string &line : zmTokenizeFields(text, "\n", '\0')) {
        std::vector<char> copy(line.begin(), line.end());
        copy.push_back('\0');
        if (!std::strstr(zmTrim(copy.data()), tag.c_str()))
            continue;
        // The value follows the tag where it stands in the line (blanks
        // before the key do not shift it).
        zmStrCopyN(value, line.c_str() + line.find(tag) + tag.size(), size);
        return 1;
    }
    return 0;
}

int zmTextBetween(const char *text, const char *start, const char *end, char *out, size_t size)
{
    if (!out || size == 0)
        return 0;
    out[0] = '\0';
    if (!text || !start || !end)
        return 0;
    const char *a = std::strstr(text, start);
    if (!a)
        return 0;
    a += std::strlen(start);
    const char *b = std::strstr(a, end);
    if (!b)
        return 0;
    zmStrCopyN(out, std::string(a, static_cast<size_t>(b - a)).c_str(), size);
    return 1;
}

// --- network -------------------------------------------------------------------------

void zmTcpClose(ZmSocket *sock)
{
    if (!sock || !zmNetIsValid(*sock))
        return;
    zmNetShutdown(*sock);
    zmNetClose(*sock);
    *sock = ZM_INVALID_SOCKET;
}

ZmSocket zmTcpConnect(const char *address, int port, int tries, char *err)
{
    if (tries < 1)
        tries = 1;
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (attempt)
            zmPlatSleep(1000);
        ZmSocket s = zmNetSocketTcp();
        if (!zmNetIsValid(s)) {
            zmErrSet(err, "Error creating socket (%d)", zmNetLastError());
            continue;
        }
        if (zmNetConnect(s, address ? address : "", port, 0))
            return s;
        std::string why = zmNetErrorText(zmNetLastError());
        zmErrSet(err, "Error in connecting to %s:%d. %s", address ? address : "", port, why.c_str());
        zmTcpClose(&s);
    }
    return ZM_INVALID_SOCKET;
}
