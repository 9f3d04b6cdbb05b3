#include "gateway/httptunnel/config.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/gwini.h"
#include "common/logger.h"
#include "gateway/httptunnel/home.h"
#include "zm/platform/winhttp.h"

namespace
{
constexpr char kModule[] = "util";

std::atomic<int32_t> g_logSize{ZM_LOG_DEFAULT_CAP};
std::atomic<int32_t> g_socketTimeout{ZM_GW_SOCKET_TIMEOUT_MS};

// An optional sign and the leading digits; anything else is 0. Values past
// the 32-bit range stop at its ends.
int32_t decimal(const std::string &value)
{
    size_t i = 0;
    bool negative = false;
    if (i < value.size() && (value[i] == '-' || value[i] == '+'))
        negative = value[i++] == '-';
    int64_t n = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; i++) {
        n = n * 10 + (value[i] - '0');
        if (n > static_cast<int64_t>(INT32_MAX) + 1)
            n = static_cast<int64_t>(INT32_MAX) + 1;
    }
    if (negative)
        n = -n;
    return static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, n)));
}

// An id cut to its field would name another gateway, VAR or customer: a
// longer one is refused, and the id stays as an earlier line left it.
void takeId(const std::string &key, const std::string &value, std::string *id)
{
    if (value.size() <= ZM_GW_ID_MAX) {
        *id = value;
        return;
    }
    std::printf("   %s of %zu characters refused: at most %zu\n", key.c_str(), value.size(), ZM_GW_ID_MAX);
    ZM_GWLOG(kModule, "gateway.ini: %s of %zu characters refused, it holds at most %zu", key.c_str(),
             value.size(), ZM_GW_ID_MAX);
}

void applyLines(GatewayConfig *cfg, std::string_view text)
{
    zmGwIniEach(text, zmGwIniGatewayReader, [cfg](const zmGwIniLine &line) {
        if (!line.setting)
            return;
        const std::string &key = line.key, &value = line.value;
        if (key == "serverurl") {
            cfg->setServerUrl(value);
        } else if (key == "useproxy") {
            cfg->useProxy = value == "y";
        } else if (key == "proxyserver") {
            cfg->proxyServer = value;
        } else if (key == "proxylogin") {
            cfg->proxyLogin = value;
        } else if (key == "proxypassword") {
            cfg->proxyPassword = value;
        } else if (key == "listenport") {
            cfg->listenPort = decimal(value);
        } else if (key == "uploadfile") {
            cfg->uploadFile = value;
        } else if (key == "debug") {
            cfg->debug = value == "y";
            setDebugSwitch(cfg->debug);
        } else if (key == "logsize") {
            // A cap of 0 or less would rotate the log on every write.
            int32_t size = decimal(value);
            g_logSize = size > 0 ? size : ZM_LOG_DEFAULT_CAP;
            setProcessLogCap(g_logSize);
        } else if (key == "updateserver") {
            cfg->updateServer = value;
        } else if (key == "updateport") {
            cfg->updatePort = decimal(value);
        } else if (key == "updateinterval") {
            cfg->updateInterval = decimal(value);
        } else if (key == "updaterservicename") {
            cfg->updaterServiceName = value;
        } else if (key == "updaterfilename") {
            cfg->updaterFileName = value;
        } else if (key == "socktimeout") {
            g_socketTimeout = decimal(value);
        } else if (key == "gatewayid") {
            takeId(key, value, &cfg->gatewayId);
        } else if (key == "varid") {
            takeId(key, value, &cfg->varId);
        } else if (key == "customerid") {
            takeId(key, value, &cfg->customerId);
        } else if (key == "maxstoredpackets") {
            cfg->maxStoredPackets = decimal(value);
            cfg->maxStoredPacketsSet = true;
        }
    });
}
} // namespace

int32_t gatewayLogSize()
{
    return g_logSize.load();
}

int32_t gatewaySocketTimeout()
{
    return g_socketTimeout.load();
}

void GatewayConfig::parse(const std::string &text)
{
    applyLines(this, text);
}

bool GatewayConfig::read()
{
    useProxy = false;
    proxyServer.clear();
    listenPort = ZM_GW_LISTEN_PORT;
    std::string home;
    getBaseDir(&home);
    std::string path = home + "/" ZM_GATEWAY_INI;
    std::printf("   Path for cfg is %s\n", path.c_str());
    std::ifstream in;
    // Without a home the path would name a file at the filesystem root.
    if (!home.empty())
        in.open(path, std::ios::binary);
    if (!in.is_open()) {
        std::printf("ini file not found!\n");
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    applyLines(this, text.str());
    return true;
}

void GatewayConfig::setServerUrl(const std::string &url)
{
    serverHost.clear();
    serverPath.clear();
    std::printf("   The url:%s\n", url.c_str());
    std::printf(" crackurl called\n");
    char host[ZM_GW_URL_PART_MAX + 1], path[ZM_GW_URL_PART_MAX + 1];
    ZmUrlComponents parts;
    parts.hostName = host;
    parts.hostNameLength = sizeof host;
    parts.urlPath = path;
    parts.urlPathLength = sizeof path;
    if (zmWinHttpCrackUrl(url.c_str(), 0, 0, &parts)) {
        serverHost = host;
        serverPath = path;
        serverScheme = parts.nScheme;
        serverPort = parts.port;
    } else {
        ZM_GWLOG(kModule, "Can't parse the server URL");
        logLastError();
    }
    std::printf("endcrackurl\n");
}
