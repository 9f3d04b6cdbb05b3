// Names and interfaces: resolution, host and computer names, local
// addresses and the hardware address.
#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ifaddrs.h>
#include <mutex>
#include <netdb.h>
#include <strings.h>
#include <unistd.h>

#include "zm/platform/dns.h"
#include "zm/platform/net.h"
#include "zm/platform/utf8.h"
#include "zm/platform/winerror.h"
#include "zm/platform/winname.h"

namespace
{
// A NetBIOS name: at most 15 characters, counted in UTF-16 units as Windows
// holds them, however many bytes their UTF-8 form takes.
constexpr size_t kNetBiosNameMax = 15;

std::mutex g_resolverLock;
std::function<int(const std::string &, std::string *)> g_resolver;

// Addresses in dotted form and localhost are answered without a name server.
bool answeredLocally(const std::string &host)
{
    in_addr a{};
    return inet_aton(host.c_str(), &a) != 0 || strcasecmp(host.c_str(), "localhost") == 0 ||
           strcasecmp(host.c_str(), "localhost.") == 0;
}

int systemResolve(const std::string &host, std::string *dotted)
{
    if (host.empty())
        return ZM_WSAHOST_NOT_FOUND;
    // The NameServer setting, when it names servers, answers for every name.
    if (!answeredLocally(host)) {
        int code = zmDnsQueryA(host, dotted);
        if (code != ZM_DNS_NO_NAMESERVER)
            return code;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0) {
        switch (rc) {
        case EAI_NONAME:
            return ZM_WSAHOST_NOT_FOUND;
        case EAI_AGAIN:
            return ZM_WSATRY_AGAIN;
#ifdef EAI_NODATA
        case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY:
#endif
            return ZM_WSANO_DATA;
        default:
            return ZM_WSANO_RECOVERY;
        }
    }
    int code = ZM_WSANO_DATA;
    for (addrinfo *ai = res; ai; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(ai->ai_addr)->sin_addr, text, sizeof text);
        *dotted = text;
        code = 0;
        break;
    }
    freeaddrinfo(res);
    return code;
}

std::string readFirstLine(const std::filesystem::path &path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    return line;
}

// "00:1a:2b:3c:4d:5e" -> "00-1A-2B-3C-4D-5E"; "" for anything else or for
// an address of zeros (interfaces without hardware).
std::string ipconfigForm(const std::string &sysfs)
{
    std::string out;
    bool nonZero = false;
    size_t i = 0;
    while (i < sysfs.size()) {
        if (i + 2 > sysfs.size() || !std::isxdigit(static_cast<unsigned char>(sysfs[i])) ||
            !std::isxdigit(static_cast<unsigned char>(sysfs[i + 1])))
            return "";
        if (!out.empty())
            out += '-';
        for (int k = 0; k < 2; k++) {
            char c = static_cast<char>(std::toupper(static_cast<unsigned char>(sysfs[i + k])));
            nonZero |= c != '0';
            out += c;
        }
        i += 2;
        if (i < sysfs.size() && sysfs[i++] != ':')
            return "";
        if (i == sysfs.size() && sysfs.back() == ':')
            return "";
    }
    return nonZero ? out : "";
}
} // namespace

bool zmNetParseIpv4(const char *text, uint32_t *networkOrder)
{
    in_addr a{};
    if (!text || !*text || inet_aton(text, &a) == 0)
        return false;
    *networkOrder = a.s_addr;
    return true;
}

int zmNetResolve(const std::string &host, std::string *dotted)
{
    std::function<int(const std::string &, std::string *)> r;
    {
        std::lock_guard<std::mutex> lock(g_resolverLock);
        r = g_resolver;
    }
    return r ? r(host, dotted) : systemResolve(host, dotted);
}

void zmNetSetResolver(std::function<int(const std::string &, std::string *)> resolver)
{
    std::lock_guard<std::mutex> lock(g_resolverLock);
    g_resolver = std::move(resolver);
}

std::string zmNetHostName()
{
    char name[HOST_NAME_MAX + 1] = "";
    if (gethostname(name, sizeof name) != 0)
        return "";
    name[HOST_NAME_MAX] = '\0';
    return zmWinName(name);
}

std::string zmNetComputerNameOf(const std::string &hostName)
{
    // Cleaned before the cut, so that a replaced byte counts as the
    // character it becomes.
    std::string name = zmUtf8Upper(zmWinName(hostName.substr(0, hostName.find('.'))));
    return name.substr(0, zmUtf8FitUtf16(name, kNetBiosNameMax));
}

std::string zmNetComputerName()
{
    const char *env = std::getenv("COMPUTERNAME");
    if (env && *env)
        return zmWinName(env);
    return zmNetComputerNameOf(zmNetHostName());
}

ZmDword zmNetLocalIpv4(std::vector<std::string> *addresses)
{
    addresses->clear();
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return errno == ENOMEM ? ZM_ERROR_NOT_ENOUGH_MEMORY
                               : static_cast<ZmDword>(zmNetErrorFromErrno(errno));
    for (ifaddrs *ifa = list; ifa; ifa = ifa->ifa_next) {
        if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(ifa->ifa_addr)->sin_addr, text, sizeof text);
        addresses->push_back(text);
    }
    freeifaddrs(list);
    return ZM_ERROR_SUCCESS;
}

std::string zmNetMacAddressAt(const std::string &sysRoot)
{
    namespace fs = std::filesystem;
    // An adapter with hardware behind it and the address burnt into it comes
    // first, whatever its link, so that the address is the same after every
    // boot; a virtual adapter's or a random one is taken only when there is
    // none such.
    struct Candidate {
        bool fixed;
        long index;
        std::string name, mac;
    };
    std::vector<Candidate> found;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(fs::path(sysRoot) / "class" / "net", ec)) {
        std::string name = entry.path().filename().string();
        // ARPHRD_LOOPBACK
        if (name == "lo" || readFirstLine(entry.path() / "type") == "772")
            continue;
        std::string mac = ipconfigForm(readFirstLine(entry.path() / "address"));
        if (mac.empty())
            continue;
        std::string idx = readFirstLine(entry.path() / "ifindex");
        char *end = nullptr;
        long index = std::strtol(idx.c_str(), &end, 10);
        if (idx.empty() || *end)
            index = LONG_MAX;
        // addr_assign_type 0 (NET_ADDR_PERM): the hardware's own address.
        bool fixed = fs::exists(entry.path() / "device", ec) &&
                     readFirstLine(entry.path() / "addr_assign_type") == "0";
        found.push_back({fixed, index, name, mac});
    }
    if (found.empty())
        return "";
    auto first = std::min_element(found.begin(), found.end(), [](const Candidate &a, const Candidate &b) {
        return a.fixed != b.fixed ? a.fixed : a.index != b.index ? a.index < b.index : a.name < b.name;
    });
    return first->mac;
}

std::string zmNetMacAddress()
{
    return zmNetMacAddressAt(zmPlatSysRoot());
}
