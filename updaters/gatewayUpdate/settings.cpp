#include "updaters/gatewayUpdate/settings.h"

#include <cerrno>
#include <cstdio>

#include "common/gwini.h"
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

void applyLine(const zmGwIniLine &line, zmGwSettings *c)
{
    if (!line.setting)
        return;
    const std::string &key = line.key, &v = line.value;
    if (key == "listenport")
        c->listenPort = number(v);
    else if (key == "updateport")
        c->updatePort = number(v);
    else if (key == "updatethreads")
        c->updateThreads = number(v);
    else if (key == "gatewayhost") {
        c->gatewayHost = v;
        c->gatewayHostSet = true;
    } else if (key == "remoteupdateserver") {
        c->remoteUpdateServer = v;
        c->remoteServerSet = true;
    } else if (key == "remoteupdateport") {
        c->remoteUpdatePort = number(v);
        c->remotePortSet = true;
    } else if (key == "updatechecktime")
        interval(v, ZM_GW_CHECK_TIME, &c->updateCheckTime);
    else if (key == "rollbackchecktime")
        interval(v, ZM_GW_CHECK_TIME, &c->rollbackCheckTime);
    else if (key == "updatecheckretries")
        interval(v, ZM_GW_CHECK_RETRIES, &c->updateCheckRetries);
    else if (key == "updatecheckretrytime")
        interval(v, ZM_GW_RETRY_TIME, &c->updateCheckRetryTime);
    else if (key == "varid")
        c->varId = v;
    else if (key == "gatewayid")
        c->gatewayId = v;
    else if (key == "customerid")
        c->customerId = v;
    // This program's key is "useproxy=y" itself: another useproxy line is
    // none of its keys and changes nothing.
    else if (key == "useproxy" && zmGwIniUpdaterProxy(v))
        c->useProxy = true;
    else if (key == "proxyserver")
        c->proxyServer = v;
    else if (key == "proxylogin")
        c->proxyLogin = v;
    else if (key == "proxypassword")
        c->proxyPassword = v;
}
} // namespace

void zmCfgParse(const std::string &text, zmGwSettings *cfg)
{
    for (const zmGwIniLine &line : zmGwIniRead(text, zmGwIniUpdaterReader))
        applyLine(line, cfg);
    if (cfg->remoteServerSet && cfg->remotePortSet) {
        cfg->gatewayHost = cfg->remoteUpdateServer;
        cfg->gatewayHostSet = true;
        cfg->listenPort = cfg->remoteUpdatePort;
    }
}

int zmCfgRead(zmGwSettings *cfg, int quiet, zmDebugRec **log)
{
    const std::string path = zmHomePath(ZM_GATEWAY_INI);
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
