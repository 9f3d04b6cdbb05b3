// zmipconfig: the layer's ipconfig. Each adapter that is up (loopback left
// out) with its IPv4 addresses, masks and default gateway, in the layout the
// console commands' readers know. Options are accepted and ignored.
#include <arpa/inet.h>
#include <cstdio>
#include <fstream>
#include <ifaddrs.h>
#include <map>
#include <net/if.h>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <vector>

#include "zm/platform/platform.h"

namespace
{

struct Adapter {
    std::vector<std::pair<std::string, std::string>> v4; // address, mask
    std::vector<std::string> v6;
    std::string gateway;
};

std::string text(int family, const void *addr)
{
    char buf[INET6_ADDRSTRLEN] = "";
    inet_ntop(family, addr, buf, sizeof buf);
    return buf;
}

// The default route's gateway of each interface, from the kernel's table.
std::map<std::string, std::string> gateways()
{
    std::map<std::string, std::string> out;
    std::ifstream in("/proc/net/route");
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string iface, dest, gw;
        if (!(fields >> iface >> dest >> gw) || dest != "00000000")
            continue;
        in_addr a{};
        a.s_addr = static_cast<in_addr_t>(std::stoul(gw, nullptr, 16));
        out.emplace(iface, text(AF_INET, &a));
    }
    return out;
}

} // namespace

int main()
{
    zmPlatSetSafeUmask();
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        std::perror("getifaddrs");
        return 1;
    }
    std::vector<std::string> order;
    std::map<std::string, Adapter> adapters;
    for (ifaddrs *i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK))
            continue;
        if (!adapters.count(i->ifa_name))
            order.push_back(i->ifa_name);
        Adapter &a = adapters[i->ifa_name];
        if (i->ifa_addr->sa_family == AF_INET) {
            auto *addr = reinterpret_cast<sockaddr_in *>(i->ifa_addr);
            auto *mask = reinterpret_cast<sockaddr_in *>(i->ifa_netmask);
            a.v4.emplace_back(text(AF_INET, &addr->sin_addr), mask ? text(AF_INET, &mask->sin_addr) : "");
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            a.v6.push_back(text(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(i->ifa_addr)->sin6_addr));
        }
    }
    freeifaddrs(list);
    std::map<std::string, std::string> gw = gateways();

    std::printf("\nWindows IP Configuration\n\n");
    for (const std::string &name : order) {
        const Adapter &a = adapters[name];
        if (a.v4.empty() && a.v6.empty())
            continue;
        std::printf("\nEthernet adapter %s:\n\n", name.c_str());
        std::printf("   Connection-specific DNS Suffix  . : \n");
        for (const std::string &v6 : a.v6)
            std::printf("   IPv6 Address. . . . . . . . . . . : %s\n", v6.c_str());
        for (const auto &[addr, mask] : a.v4) {
            std::printf("   IPv4 Address. . . . . . . . . . . : %s\n", addr.c_str());
            std::printf("   Subnet Mask . . . . . . . . . . . : %s\n", mask.c_str());
        }
        auto g = gw.find(name);
        std::printf("   Default Gateway . . . . . . . . . : %s\n", g == gw.end() ? "" : g->second.c_str());
    }
    return 0;
}
