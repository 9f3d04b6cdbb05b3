#include "updaters/gatewayUpdate/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/home.h"
#include "common/log.h"
#include "common/strings.h"
#include "zm/platform/clock.h"

namespace
{
// "%d" of a value; an empty value is -1.
int number(const std::string &v)
{
    if (v.empty())
        return -1;
    int n = 0;
    if (std::sscanf(v.c_str(), "%d", &n) != 1)
        return 0;
    return n;
}

// -1 keeps the default of an interval key.
void interval(const std::string &v, int def, int *out)
{
    int n = number(v);
    *out = n == -1 ? def : n;
}

bool startsWith(const std::string &line, const char *key, std::string *value)
{
    size_t n = std::strlen(key);
    if (line.compare(0, n, key) != 0)
        return false;
    *value = line.substr(n);
    return true;
}

void applyLine(const std::string &line, zmGwSettings *c)
{
    std::string v;
    if (startsWith(line, "listenport=", &v))
        c->listenPort = number(v);
    else if (startsWith(line, "updateport=", &v))
        c->updatePort = number(v);
    else if (startsWith(line, "updatethreads=", &v))
        c->updateThreads = number(v);
    else if (startsWith(line, "gatewayhost=", &v)) {
        c->gatewayHost = v;
        c->gatewayHostSet = true;
    } else if (startsWith(line, "remoteupdateserver=", &v)) {
        c->remoteUpdateServer = v;
        c->remoteServerSet = true;
    } else if (startsWith(line, "remoteupdateport=", &v)) {
        c->remoteUpdatePort = number(v);
        c->remotePortSet = true;
    } else if (startsWith(line, "updatechecktime=", &v))
        interval(v, ZM_GW_CHECK_TIME, &c->updateCheckTime);
    else if (startsWith(line, "rollbackchecktime=", &v))
        interval(v, ZM_GW_CHECK_TIME, &c->rollbackCheckTime);
    else if (startsWith(line, "updatecheckretries=", &v))
        interval(v, ZM_GW_CHECK_RETRIES, &c->updateCheckRetries);
    else if (startsWith(line, "updatecheckretrytime=", &v))
        interval(v, ZM_GW_RETRY_TIME, &c->updateCheckRetryTime);
    else if (startsWith(line, "varid=", &v))
        c->varId = v;
    else if (startsWith(line, "gatewayid=", &v))
        c->gatewayId = v;
    else if (startsWith(line, "customerid=", &v))
        c->customerId = v;
    else if (startsWith(line, "useproxy=", &v))
        c->useProxy = v == "y";
    else if (startsWith(line, "proxyserver=", &v))
        c->proxyServer = v;
    else if (startsWith(line, "proxylogin=", &v))
        c->proxyLogin = v;
    else if (startsWith(line, "proxypassword=", &v))
        c->proxyPassword = v;
}
} // namespace

void zmCfgParse(const std::string &text, zmGwSettings *cfg)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        applyLine(line, cfg);
        start = end + 1;
    }
    if (cfg->remoteServerSet && cfg->remotePortSet) {
        cfg->gatewayHost = cfg->remoteUpdateServer;
        cfg->gatewayHostSet = true;
        cfg->listenPort = cfg->remoteUpdatePort;
    }
}

int zmCfgRead(zmGwSettings *cfg, int quiet, zmDebugRec **log)
{
    const std::string path = zmHomePath("gateway.ini");
    for (;;) {
        if (FILE *f = std::fopen(path.c_str(), "rb")) {
            std::string text;
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
                text.append(buf, n);
            std::fclose(f);
            zmCfgParse(text, cfg);
            return 1;
        }
        int err = errno;
        if (quiet)
            return 0;
        zmDebugLog(log, "zmCfgRead(): Error trying to open file 'gateway.ini'; errno=%d; errstr:%s\n", err,
                   zmErrnoText(err).c_str());
        zmDebugLog(log, "zmCfgRead(): Will try again in 5 minutes.\n");
        zmPlatSleep(int64_t(ZM_GW_CFG_RETRY_S) * 1000);
    }
}

std::string zmGwTestHost(const zmGwSettings &cfg)
{
    return cfg.gatewayHostSet && !cfg.gatewayHost.empty() ? cfg.gatewayHost : "127.0.0.1";
}
