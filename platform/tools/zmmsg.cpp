// zmmsg: the layer's msg. "zmmsg <user | session id | *> message" delivers the
// message to every matching session of the layer's session list: a line in
// the session's terminal when it has one, and always a record in
// $ZM_PLATFORM_ROOT/msg.log ("<id> TAB <user> TAB <message>", TAB and line
// ends escaped), which is what tests and the console session read.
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
    return !s.user.empty() && s.user == target;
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
    if (argc < 3) {
        std::fprintf(stderr, "Send a message to a user.\nMSG {username | sessionid | *} message\n");
        return 1;
    }
    std::string target = argv[1];
    std::string message = argv[2];
    for (int i = 3; i < argc; ++i)
        message += std::string(" ") + argv[i];

    std::vector<ZmSessionInfo> sessions;
    std::string err;
    if (!zmPlatSessionList(&sessions, &err)) {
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
