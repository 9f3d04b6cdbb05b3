#include "common/strings.h"

#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <locale.h>
#include <mutex>
#include <netdb.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "common/files.h"
#include "common/log.h"
#include "zm/platform/clock.h"
#include "zm/platform/net.h"
#include "zm/platform/utf8.h"
#include "zm/platform/winerror.h"

namespace
{

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

char *heapCopy(const std::string &s)
{
    return zmStrDup(s.c_str());
}

// A heap copy of text with every run of the characters in `run` folded to
// one space (a run at the start is dropped) and one `last` character at the
// very end removed; NULL for NULL or "".
char *collapseRuns(const char *text, const char *run, char last)
{
    if (!text || !*text)
        return nullptr;
    std::string out;
    bool inRun = true;
    for (const char *p = text; *p; p++) {
        if (std::strchr(run, *p)) {
            if (!inRun)
                out += ' ';
            inRun = true;
        } else {
            out += *p;
            inRun = false;
        }
    }
    if (!out.empty() && out.back() == last)
        out.pop_back();
    return heapCopy(out);
}

std::atomic<int> serverTimeOffset{0};
std::atomic<bool> consoleFirstWrite{true};

} // namespace

void zmErrSet(char *err, const char *format, ...)
{
    if (!err)
        return;
    va_list ap;
    va_start(ap, format);
    const std::string text = zmFormatFitV(ZM_ERR_LEN, format, ap);
    va_end(ap);
    std::memcpy(err, text.c_str(), text.size() + 1);
}

// --- texts -----------------------------------------------------------------

char *zmStrCopyN(char *buffer, const char *text, size_t size)
{
    if (!buffer)
        return nullptr;
    if (size == 0)
        return buffer;
    if (!text) {
        buffer[0] = '\0';
        return buffer;
    }
    // A text cut to the field ends on a character boundary: the whole
    // character at the boundary (up to four bytes) is looked at.
    size_t n = strnlen(text, size + 3);
    if (n > size - 1)
        n = zmUtf8Fit({text, n}, size - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return buffer;
}

std::string zmOneLine(std::string_view text)
{
    std::string line = zmUtf8Mend(std::string(text));
    for (char &c : line)
        if (c == '\r' || c == '\n')
            c = ' ';
    return line;
}

std::string zmFormatFitV(size_t size, const char *format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0 || size == 0)
        return std::string();
    std::string text(static_cast<size_t>(n), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    text.resize(std::strlen(text.c_str()));
    if (text.size() > size - 1)
        text.resize(zmUtf8Fit(text, size - 1));
    return text;
}

std::string zmFormatFit(size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = zmFormatFitV(size, format, args);
    va_end(args);
    return text;
}

char *zmStrToUpper(char *text)
{
    for (char *p = text; p && *p; p++)
        *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return text;
}

char *zmStrToLower(char *text)
{
    for (char *p = text; p && *p; p++)
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return text;
}

char *zmStrDupUpper(const char *text)
{
    return zmStrToUpper(zmStrDup(text));
}
char *zmStrDupLower(const char *text)
{
    return zmStrToLower(zmStrDup(text));
}

char *zmTrim(char *text)
{
    if (!text)
        return text;
    size_t start = 0, end = std::strlen(text);
    while (start < end && isBlank(text[start]))
        start++;
    while (end > start && isBlank(text[end - 1]))
        end--;
    std::memmove(text, text + start, end - start);
    text[end - start] = '\0';
    return text;
}

char *zmStripWhitespace(char *text)
{
    if (!text)
        return text;
    char *out = text;
    for (char *p = text; *p; p++)
        if (!isBlank(*p))
            *out++ = *p;
    *out = '\0';
    return text;
}

char *zmCollapseBlanks(const char *text)
{
    return collapseRuns(text, " \t", '\n');
}

char *zmCollapseWhitespace(const char *text)
{
    return collapseRuns(text, " \t\n", ' ');
}

int zmReplaceChar(char *buffer, int length, char from, char to)
{
    if (!buffer || length <= 0)
        return 0;
    for (int i = 0; i < length - 1; i++)
        if (buffer[i] == from)
            buffer[i] = to;
    return 1;
}

char zmToAscii7(char c)
{
    return static_cast<char>(c & 0x7F);
}

// --- tests -----------------------------------------------------------------

int zmIsDigits(const char *text, int allowDot)
{
    if (!text || !*text)
        return 0;
    for (const char *p = text; *p; p++)
        if (!std::isdigit(static_cast<unsigned char>(*p)) && !(allowDot && *p == '.'))
            return 0;
    return 1;
}

int zmIsAllDigits(const char *text)
{
    if (!text)
        return 0;
    for (const char *p = text; *p; p++)
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return 0;
    return 1;
}

bool zmQuadMatches(std::string_view text, const zmQuadRules &rules)
{
    if (rules.endDot && text.size() > 1 && text.back() == '.')
        text.remove_suffix(1);
    int parts = 0;
    size_t at = 0;
    for (;;) {
        size_t end = text.find('.', at);
        std::string_view part =
            text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (part.empty() || (!rules.anyDigits && part.size() > 3))
            return false;
        int value = 0;
        for (char c : part) {
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return false;
            // Past 999 no part is valid: the rest only has to be digits.
            if (value < 1000)
                value = value * 10 + (c - '0');
        }
        if (value > rules.maxPart || ++parts > 4)
            return false;
        if (end == std::string_view::npos)
            return parts == 4;
        at = end + 1;
    }
}

int zmIsDottedQuad(const char *text, char *err)
{
    if (!text) {
        zmErrSet(err, "String was NULL.\n");
        return 0;
    }
    if (!*text) {
        zmErrSet(err, "zmTokenizeString(): The string passed in is invalid, nothing to tokenize.\n");
        return 0;
    }
    return zmQuadMatches(text, ZM_QUAD_SERVER) ? 1 : 0;
}

int zmIsIpAddress(const char *text)
{
    if (!text)
        return 0;
    return inet_addr(text) != INADDR_NONE;
}

// --- names and addresses ---------------------------------------------------

int zmResolveHost(const char *name, char *out, char *err)
{
    // Through the layer's resolver, which tests can replace.
    std::string dotted;
    if (!name || !*name || zmNetResolve(name, &dotted) != 0 || dotted.size() > 15) {
        zmErrSet(err, "Failed to lookup ip for hostname '%s'\n", name ? name : "");
        return 0;
    }
    std::memcpy(out, dotted.c_str(), dotted.size() + 1);
    return 1;
}

int zmResolveHostAlt(const char *name, char *out, char *err)
{
    return zmResolveHost(name, out, err);
}

char *zmIpToString(uint32_t address, int port, char *out)
{
    const auto *b = reinterpret_cast<const unsigned char *>(&address);
    if (port > 0)
        std::sprintf(out, "%lu.%lu.%lu.%lu:%d", (unsigned long)b[0], (unsigned long)b[1], (unsigned long)b[2],
                     (unsigned long)b[3], port);
    else
        std::sprintf(out, "%lu.%lu.%lu.%lu", (unsigned long)b[0], (unsigned long)b[1], (unsigned long)b[2],
                     (unsigned long)b[3]);
    return out;
}

// --- error texts -----------------------------------------------------------

char *zmLastErrorText(char *out)
{
    std::string text = zmPlatErrorText(zmPlatGetLastError());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return zmStrCopyN(out, text.c_str(), 256);
}

std::string zmErrnoText(int err)
{
    // The C locale's messages are the system's English texts; the program's
    // own locale may be a person's (the managers run under it).
    static const locale_t english = newlocale(LC_MESSAGES_MASK, "C", static_cast<locale_t>(0));
    if (english)
        return strerror_l(err, english);
    char buf[256];
    return strerror_r(err, buf, sizeof buf);
}

// --- sleeps and time -------------------------------------------------------

void zmSleepSeconds(int n)
{
    zmPlatSleep(static_cast<int64_t>(n) * 1000);
}

void zmSleepMs(int n)
{
    if (n > 0)
        zmPlatSleep(n);
}

time_t zmTimeAfter(time_t t)
{
    time_t now = zmPlatNow();
    for (int i = 0; i < 5 && now <= t; i++) {
        zmPlatSleep(2000);
        now = zmPlatNow();
    }
    return now;
}

time_t zmTimeAddSeconds(time_t t, long long seconds)
{
    time_t sum;
    if (!__builtin_add_overflow(t, seconds, &sum))
        return sum;
    return seconds > 0 ? std::numeric_limits<time_t>::max() : std::numeric_limits<time_t>::min();
}

time_t kaStringToEPOCH(const char *stamp, int dst)
{
    if (!stamp || std::strlen(stamp) != 14)
        return 1;
    auto field = [stamp](int at, int len) {
        int v = 0;
        for (int i = at; i < at + len; i++)
            v = v * 10 + (stamp[i] - '0');
        return v;
    };
    // A stamp with other characters than digits has no time to convert; the
    // digits of its first four characters could still read as 1969 though.
    bool digits = zmIsAllDigits(stamp);
    if (digits && field(0, 4) == 1969) {
        zmDebugLog(&zmDbgCommunication, "kaStringToEPOCH(): 1969 case, deftime.\n");
        return 1;
    }
    time_t t = -1;
    if (digits) {
        tm when{};
        when.tm_year = field(0, 4) - 1900;
        when.tm_mon = field(4, 2) - 1;
        when.tm_mday = field(6, 2);
        when.tm_hour = field(8, 2);
        when.tm_min = field(10, 2);
        when.tm_sec = field(12, 2);
        when.tm_isdst = dst;
        t = mktime(&when);
    }
    // Times before the epoch do not convert on the system the stamps come from.
    if (t < 0) {
        zmDebugLog(&zmDbgCommunication, "kaStringToEPOCH(): Unable to convert time string to EPOCH value.");
        return -1;
    }
    return t;
}

char *zmEpochToStamp(time_t epoch, char *out, const char *)
{
    time_t t = epoch + serverTimeOffset.load();
    tm when{};
    if (!localtime_r(&t, &when) || strftime(out, 15, "%Y%m%d%H%M%S", &when) == 0)
        out[0] = '\0';
    return out;
}

void zmServerTimeOffsetSet(int seconds)
{
    serverTimeOffset = seconds;
}
int zmServerTimeOffsetGet()
{
    return serverTimeOffset;
}

// --- numbers ---------------------------------------------------------------

namespace
{
std::mutex randomLock;
// Seeded from the system's entropy rather than the clock, so that agents
// started together do not retry in step.
std::mt19937 randomGenerator{std::random_device{}()};
} // namespace

void zmRandomSeed(unsigned seed)
{
    std::lock_guard<std::mutex> g(randomLock);
    randomGenerator.seed(seed);
}

int zmRandomBetween(int low, int high)
{
    if (high <= low)
        return low;
    std::uniform_int_distribution<int64_t> span(low, static_cast<int64_t>(high) - 1);
    std::lock_guard<std::mutex> g(randomLock);
    return static_cast<int>(span(randomGenerator));
}

// --- tokenizer -------------------------------------------------------------

int zmTokenizeString(const char *text, const char *delim, char escape, zmStringArray *array, int *count,
                     char *err)
{
    if (!text || !*text) {
        zmErrSet(err, "zmTokenizeString(): The string passed in is invalid, nothing to tokenize.\n");
        if (count)
            *count = 0;
        return 0;
    }
    if (!delim || !*delim) {
        zmErrSet(err, "zmTokenizeString(): The delimiter passed in is invalid, cannot proceed.\n");
        return 0;
    }
    size_t len = std::strlen(text), dlen = std::strlen(delim);
    std::vector<std::pair<size_t, size_t>> tokens; // start, length
    size_t start = 0, pos = 0;
    while (pos < len) {
        bool splits = std::strncmp(text + pos, delim, dlen) == 0 && (pos == 0 || text[pos - 1] != escape);
        if (splits) {
            tokens.emplace_back(start, pos - start);
            pos += dlen;
            start = pos;
        } else {
            pos++;
        }
    }
    if (start < len)
        tokens.emplace_back(start, len - start);

    auto result = static_cast<zmStringArray>(zmAllocateMemory(sizeof(char *) * (tokens.size() + 1)));
    if (!result) {
        zmErrSet(err, "zmTokenizeString(): Unable to allocate array slot.\n");
        return 0;
    }
    for (size_t i = 0; i < tokens.size(); i++) {
        result[i] = static_cast<char *>(zmAllocateMemory(tokens[i].second + 1));
        if (!result[i]) {
            zmStringArrayFree(result);
            zmErrSet(err, "zmTokenizeString(): Unable to allocate space for token.\n");
            return 0;
        }
        std::memcpy(result[i], text + tokens[i].first, tokens[i].second);
    }
    if (array)
        *array = result;
    else
        zmStringArrayFree(result);
    if (count)
        *count = static_cast<int>(tokens.size());
    return 1;
}

// --- console output --------------------------------------------------------

std::vector<std::string> zmTokenizeFields(const char *text, const char *delim, char escape)
{
    std::vector<std::string> out;
    zmStringArray array = nullptr;
    int count = 0;
    if (text && *text && zmTokenizeString(text, delim, escape, &array, &count, nullptr)) {
        for (int i = 0; i < count; i++)
            out.emplace_back(array[i] ? array[i] : "");
        zmStringArrayFree(array);
    }
    return out;
}

void zmConsoleOut(const char *text, const char *file)
{
    if (!text)
        return;
    if (!file) {
        std::fputs(text, stdout);
        std::fflush(stdout);
        return;
    }
    bool first = consoleFirstWrite.exchange(false);
    zmFileWriteText(file, text, first ? 0 : 1);
}

void zmConsoleReset()
{
    consoleFirstWrite = true;
}

// --- text scramble ---------------------------------------------------------

namespace
{
int scramblePosition(size_t i, const zmScrambleForm &form)
{
    return static_cast<int>(form.positionCycle > 0 ? i % static_cast<size_t>(form.positionCycle) : i);
}
} // namespace

char *zmTextScramble(const char *plain, const zmScrambleForm &form)
{
    if (!plain)
        return nullptr;
    size_t n = std::strlen(plain);
    if (n * 3 > form.maxDigits)
        return nullptr;
    std::string out;
    char group[16];
    for (size_t i = 0; i < n; i++) {
        int code =
            form.unsignedCodes ? static_cast<unsigned char>(plain[i]) : static_cast<signed char>(plain[i]);
        int v = code + scramblePosition(i, form) + form.offset;
        if (v < 0 || v > 999)
            return nullptr;
        std::snprintf(group, sizeof group, "%.3d", v);
        out += group;
    }
    return heapCopy(out);
}

char *zmTextUnscramble(const char *digits, const zmScrambleForm &form)
{
    if (!digits)
        return nullptr;
    size_t n = std::strlen(digits);
    if (n % 3 != 0 || n > form.maxDigits || !zmIsAllDigits(digits))
        return nullptr;
    int low = form.unsignedCodes ? 0 : -128, high = form.unsignedCodes ? 255 : 127;
    std::string out;
    for (size_t i = 0; i < n / 3; i++) {
        const char *g = digits + 3 * i;
        int v = (g[0] - '0') * 100 + (g[1] - '0') * 10 + (g[2] - '0');
        int c = v - static_cast<int>(i) - form.offset;
        // Past the cycle the plain position and the wrapped one lie a cycle
        // (more than 255) apart: at most one of them gives a code.
        if ((c < low || c > high) && form.positionCycle > 0)
            c = v - scramblePosition(i, form) - form.offset;
        if (c < low || c > high || c == 0)
            return nullptr;
        out += static_cast<char>(c);
    }
    return heapCopy(out);
}
