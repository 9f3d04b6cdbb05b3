// gateway.ini, the gateway's settings file. The gateway reads it, the
// gateway updater reads its own keys of it, the gateway manager rewrites it
// in place; each has always taken the lines in its own way, so the way of
// each is a parameter here; what a value means is the caller's. In common/
// since three programs share the file, in the small library zm_shared since
// the gateway links none of the rest of the runtime library.
//   zmGwIniReader   how a program takes the lines (the gateway's, the
//                   updater's and the manager's below)
//   zmGwIniRead     the lines of a file's text
//   zmGwIniEach     the same lines one by one, none kept
//   zmGwIniRewrite  the file's new text, every line in its place
//   zmGwIniLineFault  why a line cannot be written as it stands
//   zmGwIniUpdaterProxy  whether a useproxy value sends the gateway
//                   updater's downloads through the proxy
// A line "key=value" is a setting: its key runs from the line's first byte
// to its first '=' (case and blanks count), its value is the rest of the
// line, taken as it is. Every other line (comments, blank lines) is none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/lines.h"

#define ZM_GATEWAY_INI "gateway.ini"
// The ports the gateway and its updater take when the file names none.
constexpr int32_t ZM_GW_LISTEN_PORT = 15000; // listenport
constexpr int32_t ZM_GW_UPDATE_PORT = 29081; // updateport
// The longest line the gateway reads, the longest value the manager takes.
constexpr size_t ZM_GW_LINE_MAX = 1999;
constexpr size_t ZM_GW_VALUE_MAX = 500;

struct zmGwIniReader {
    zmLineEnd lineEnd;
    size_t longest;  // a longer line ends the reading there
    size_t valueMax; // the characters of a value taken
};
// The gateway: one CR cut, a line over 1999 characters ends the reading.
extern const zmGwIniReader zmGwIniGatewayReader;
// The gateway updater: every CR of a line end cut, no line too long.
extern const zmGwIniReader zmGwIniUpdaterReader;
// The gateway manager: the CR of a CR LF cut, values of 500 characters at most.
extern const zmGwIniReader zmGwIniManagerReader;

struct zmGwIniLine {
    std::string text; // without its line end
    bool setting;     // holds '='
    std::string key, value;
    // The value is longer than the reader takes.
    bool cut() const { return setting && text.size() - key.size() - 1 > value.size(); }
};

std::vector<zmGwIniLine> zmGwIniRead(std::string_view text, const zmGwIniReader &how);
void zmGwIniEach(std::string_view text, const zmGwIniReader &how,
                 const std::function<void(const zmGwIniLine &)> &each);

// What becomes of a line: its new text, or nullopt for the line as it is.
using zmGwIniEdit = std::function<std::optional<std::string>(const zmGwIniLine &)>;

// Every line of current as the manager's reader takes it (no line lost, a
// kept line byte for byte), in its place, as edit says; then the added
// lines; each ended by CR LF.
std::string zmGwIniRewrite(std::string_view current, const zmGwIniEdit &edit,
                           const std::vector<std::string> &added);

// Break, or TooLong when the line is more than the gateway reads (which
// would end its reading there): a writer checks each line it makes so
// before it writes anything.
zmLineFault zmGwIniLineFault(std::string_view line);

// A value that begins with "y" ("yes" too, "Y" not): the gateway updater then
// uses the proxy, and the gateway manager's box says so. The gateway itself
// takes the value "y" alone.
bool zmGwIniUpdaterProxy(std::string_view value);
