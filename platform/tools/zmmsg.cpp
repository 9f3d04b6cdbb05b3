// zmmsg: the layer's msg. "zmmsg [/utmp:<file>] <user | session id | *>
// message" delivers the message to every matching session of the layer's
// session list (read from the utmp file given, else the system's): a line in
// the session's terminal when it has one, and always a record in
// $ZM_PLATFORM_ROOT/msg.log ("<id> TAB <user> TAB <message>", TAB and line
// ends escaped), which is what tests and the console session read. A user
// is found by the name key, as the layer hands the session's user up: the
// real name, the handed-up one and any case reach the same sessions.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "zm/platform/platform.h"
#include "zm/platform/sessions.h"
#include "zm/platform/winname.h"

namespace
{

std::string escaped(const std::string &s)
{
    std::string out;
    for (char c : s) {
        if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

// A terminal shows what it is sent: control characters would let a message
// move the cursor or retitle the window, so only printable text and line
// breaks reach it.
std::string printable(const std::string &s)
{
    std::string out;
    for (unsigned char c : s)
        out += (c >= 0x20 && c != 0x7f) || c == '\n' ? static_cast<char>(c) : '?';
    return out;
}

bool matches(const ZmSessionInfo &s, const std::string &target)
{
    if (target == "*")
        return true;
    char *end = nullptr;
    long id = std::strtol(target.c_str(), &end, 10);
    if (!target.empty() && *end == '\0')
        return id == s.id;
    return !s.user.empty() && zmWinNameKey(s.user) == zmWinNameKey(target);
}

void toTerminal(const ZmSessionInfo &s, const std::string &message)
{
    if (s.id == 0 || s.terminal.empty() || s.terminal.find("..") != std::string::npos)
        return;
    std::string dev = "/dev/" + s.terminal;
    int fd = open(dev.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return;
    std::string text = "\r\nMessage from the system:\r\n" + printable(message) + "\r\n";
    ssize_t n = write(fd, text.data(), text.size());
    (void)n;
    close(fd);
}

} // namespace

int main(int argc, char **argv)
{
    zmPlatSetSafeUmask();
    // No user name begins with '/': the option cannot take a target's place.
    const std::string option = "/utmp:";
    std::string utmp;
    int first = 1;
    if (argc > 1 && std::strncmp(argv[1], option.c_str(), option.size()) == 0)
        utmp = argv[first++] + option.size();
    if (argc - first < 2) {
        std::fprintf(stderr, "Send a message to a user.\nMSG {username | sessionid | *} message\n");
        return 1;
    }
    std::string target = argv[first];
    std::string message = argv[first + 1];
    for (int i = first + 2; i < argc; ++i)
        message += std::string(" ") + argv[i];

    std::vector<ZmSessionInfo> sessions;
    std::string err;
    if (!zmPlatSessionList(&sessions, &err, utmp)) {
        std::fprintf(stderr, "Error enumerating sessions: %s\n", err.c_str());
        return 1;
    }
    std::string log = zmPlatRoot() + "/msg.log";
    int delivered = 0;
    for (const ZmSessionInfo &s : sessions) {
        if (!matches(s, target))
            continue;
        FILE *f = std::fopen(log.c_str(), "a");
        if (!f) {
            std::fprintf(stderr, "Error recording the message in %s: %s\n", log.c_str(),
                         std::strerror(errno));
            return 1;
        }
        std::fprintf(f, "%d\t%s\t%s\n", s.id, escaped(s.user).c_str(), escaped(message).c_str());
        std::fclose(f);
        toTerminal(s, message);
        ++delivered;
    }
    if (!delivered) {
        std::fprintf(stderr, "Error: no session for '%s'.\n", printable(target).c_str());
        return 1;
    }
    return 0;
}
