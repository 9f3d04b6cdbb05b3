// Small text operations, tests for digits and addresses, name look-up, sleeps,
// the 14-digit local time stamps, the tokenizer, console output and the
// keyless text scramble.
//   texts     zmStrCopyN, zmStrDupUpper/Lower, zmStrToUpper/Lower, zmTrim,
//             zmStripWhitespace, zmCollapseBlanks, zmCollapseWhitespace,
//             zmReplaceChar, zmToAscii7, zmOneLine, zmFormatFit
//   tests     zmIsDigits, zmIsAllDigits, zmIsDottedQuad, zmQuadMatches,
//             zmIsIpAddress
//   network   zmResolveHost(Alt), zmIpToString
//   errors    zmLastErrorText, zmErrnoText
//   time      zmSleepSeconds, zmSleepMs, zmTimeAfter, zmTimeAddSeconds,
//             kaStringToEPOCH, zmEpochToStamp, the server time offset
//   numbers   zmRandomBetween
//   tokenizer zmTokenizeString, zmTokenizeFields
//   console   zmConsoleOut
//   scramble  zmTextScramble, zmTextUnscramble
// All 8-bit text; "blank" is space, tab, newline or carriage return.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "common/memory.h"

// --- texts -----------------------------------------------------------------
// Copies at most size - 1 bytes, cut on a character boundary, and
// terminates; NULL text or size 0 gives "".
char *zmStrCopyN(char *buffer, const char *text, size_t size);
char *zmStrDupUpper(const char *text);
char *zmStrDupLower(const char *text);
char *zmStrToUpper(char *text);
char *zmStrToLower(char *text);
// In place: leading and trailing blanks / every blank.
char *zmTrim(char *text);
char *zmStripWhitespace(char *text);
// Heap copies with runs of blanks folded to one space; NULL for NULL or "".
char *zmCollapseBlanks(const char *text);
char *zmCollapseWhitespace(const char *text);
// Replaces from by to in the first length - 1 bytes; 0 for NULL or length <= 0.
int zmReplaceChar(char *buffer, int length, char from, char to);
char zmToAscii7(char c);
// A text of the machine, a file or a peer as one value line of a line-based
// record (a data point): valid UTF-8, each CR and LF a blank.
std::string zmOneLine(std::string_view text);
// What snprintf leaves in a buffer of size bytes, read as a text, but cut
// after the last whole character that fits: a line of a log or a dump that
// holds an outside text.
std::string zmFormatFit(size_t size, const char *format, ...) __attribute__((format(printf, 2, 3)));
std::string zmFormatFitV(size_t size, const char *format, va_list args);

// --- tests -----------------------------------------------------------------
int zmIsDigits(const char *text, int allowDot);
int zmIsAllDigits(const char *text);
// The two readings of a dotted quad the system has: the agent's check of its
// server's name, and the address a person types or a redirect names.
struct zmQuadRules {
    int maxPart;    // the highest value of a part
    bool anyDigits; // a part may be longer than 3 digits (leading zeros)
    bool endDot;    // one "." may end the text
};
constexpr zmQuadRules ZM_QUAD_SERVER{254, true, true};
constexpr zmQuadRules ZM_QUAD_STRICT{255, false, false};
// Four "."-separated parts of decimal digits by the rules.
bool zmQuadMatches(std::string_view text, const zmQuadRules &rules);
// zmQuadMatches by ZM_QUAD_SERVER; NULL or "" sets err.
int zmIsDottedQuad(const char *text, char *err);
int zmIsIpAddress(const char *text);

// --- names and addresses ---------------------------------------------------
// First IPv4 address of name as "%d.%d.%d.%d" into out (at least 16 bytes).
int zmResolveHost(const char *name, char *out, char *err);
int zmResolveHostAlt(const char *name, char *out, char *err);
// An IPv4 address in network byte order, ":port" when port > 0; out >= 22 bytes.
char *zmIpToString(uint32_t address, int port, char *out);

// --- error texts -----------------------------------------------------------
// The platform's text for this thread's last error, CR LF cut; out >= 256 bytes.
char *zmLastErrorText(char *out);
// The system text of an errno value in English, whatever the locale in force
// (thread-safe).
std::string zmErrnoText(int err);
// printf into a caller's error buffer of ZM_ERR_LEN bytes, cut after the last
// whole character that fits; NULL err is allowed.
void zmErrSet(char *err, const char *format, ...) __attribute__((format(printf, 2, 3)));

// --- sleeps and time -------------------------------------------------------
void zmSleepSeconds(int n);
void zmSleepMs(int n);
// The clock once it is later than t: 2-s sleeps, at most 5 of them.
time_t zmTimeAfter(time_t t);
// t plus a configured number of seconds, held to the range of time_t: a rate
// or delay beyond any time makes a due time that never comes (and a hugely
// negative one a due time long past), never a wrapped one.
time_t zmTimeAddSeconds(time_t t, long long seconds);
// Epoch seconds of a 14-digit local stamp "YYYYMMDDhhmmss"; 1 for a missing,
// short or 1969 stamp, -1 when it does not convert.
time_t kaStringToEPOCH(const char *stamp, int dst);
// The 14-digit local stamp of epoch + server time offset into out (>= 15 bytes).
char *zmEpochToStamp(time_t epoch, char *out, const char *label);
// Seconds to add to the local clock to get the server's; 0 until a login.
void zmServerTimeOffsetSet(int seconds);
int zmServerTimeOffsetGet();

// --- numbers ---------------------------------------------------------------
// A whole number from low to high - 1 (low when high <= low), for spreading
// retries apart; thread-safe.
int zmRandomBetween(int low, int high);
// Makes the sequence of zmRandomBetween repeatable (tests).
void zmRandomSeed(unsigned seed);

// --- tokenizer -------------------------------------------------------------
// Splits text at every delim (whole length) not preceded by escape. Empty
// tokens stay, a trailing delimiter adds none; the escape stays in the token.
// 1 with *array (free with zmStringArrayFree) and *count, else 0 and err.
int zmTokenizeString(const char *text, const char *delim, char escape, zmStringArray *array, int *count,
                     char *err);
// The same tokens as strings; none for a NULL or empty text.
std::vector<std::string> zmTokenizeFields(const char *text, const char *delim, char escape);

// --- console output --------------------------------------------------------
// Prints text, or writes it to file: the first write of the process truncates.
void zmConsoleOut(const char *text, const char *file);
// For tests: the next zmConsoleOut with a file truncates it again.
void zmConsoleReset();

// --- text scramble ---------------------------------------------------------
// Each character becomes the three digits "%.3d" of its code + its position
// + an offset. The agent's form (offset 128 over signed codes, any length)
// and the sister line's (its offset setting over codes 0..255, at most 2047
// digits: sissettings.h) differ only in these.
struct zmScrambleForm {
    int offset;
    size_t maxDigits;
    bool unsignedCodes;
    // Positions count modulo this (0: they never wrap), so that a text of
    // any length stays three digits a character.
    int positionCycle = 0;
};
// 128 lifts every signed 8-bit code to 0..255 and positions wrap after 744
// (255 + 744 = 999), so every text survives. A text of up to 745
// characters reads as with plain positions, and a longer one written with
// plain positions (an older agent's, of low codes) still reads.
constexpr zmScrambleForm ZM_SCRAMBLE_AGENT{128, static_cast<size_t>(-1), false, 745};
// NULL for NULL, for a text whose digits would pass the form's limit, or for
// one too long to stay three digits a character.
char *zmTextScramble(const char *plain, const zmScrambleForm &form = ZM_SCRAMBLE_AGENT);
// NULL for NULL or for a text that is not groups of three digits of the form.
char *zmTextUnscramble(const char *digits, const zmScrambleForm &form = ZM_SCRAMBLE_AGENT);
