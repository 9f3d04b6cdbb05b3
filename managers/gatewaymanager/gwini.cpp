#include "managers/gatewaymanager/gwini.h"

namespace
{

constexpr char kRemoteServer[] = "remoteupdateserver=";
constexpr char kRemotePort[] = "remoteupdateport=";

// The keys whose field is one text, in the order a missing one is appended.
struct TextKey {
    const char *key;
    std::string ZmGwValues::*field;
    std::optional<std::string> ZmGwParsed::*parsed;
};
const TextKey kTextKeys[] = {
    {"serverurl=", &ZmGwValues::serverUrl, &ZmGwParsed::serverUrl},
    {"listenport=", &ZmGwValues::listenPort, &ZmGwParsed::listenPort},
    {"proxylogin=", &ZmGwValues::proxyLogin, &ZmGwParsed::proxyLogin},
    {"proxypassword=", &ZmGwValues::proxyPassword, &ZmGwParsed::proxyPassword},
    {"updateport=", &ZmGwValues::updatePort, &ZmGwParsed::updatePort},
    {"updatethreads=", &ZmGwValues::updateThreads, &ZmGwParsed::updateThreads},
    {"gatewayid=", &ZmGwValues::gatewayId, &ZmGwParsed::gatewayId},
    {"customerid=", &ZmGwValues::customerId, &ZmGwParsed::customerId},
    {"varid=", &ZmGwValues::varId, &ZmGwParsed::varId},
};

const TextKey *textKey(const std::string &key)
{
    for (const TextKey &k : kTextKeys) {
        if (key == k.key)
            return &k;
    }
    return nullptr;
}

std::string proxyLine(const ZmGwValues &v)
{
    // A server without a port is written as it was read: without a colon.
    return "proxyserver=" + v.proxyServer + (v.proxyPort.empty() ? "" : ":" + v.proxyPort);
}

std::string remoteLine(const char *key, const std::string &value, bool commented)
{
    return (commented ? "#" : "") + std::string(key) + value;
}

bool startsWith(const std::string &line, const std::string &prefix)
{
    return line.compare(0, prefix.size(), prefix) == 0;
}

// The remote key a line holds in either form, nullptr for none.
const char *remoteKey(const std::string &line)
{
    for (const char *key : {kRemoteServer, kRemotePort}) {
        if (startsWith(line, key) || startsWith(line, std::string("#") + key))
            return key;
    }
    return nullptr;
}

} // namespace

std::vector<std::string> zmGwLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        size_t len = end - start;
        // Only the CR of a CR LF belongs to the line end.
        if (len > 0 && text[end - 1] == '\r')
            --len;
        lines.push_back(text.substr(start, len));
        start = end + 1;
    }
    return lines;
}

ZmGwParsed zmGwParse(const std::string &text)
{
    ZmGwParsed p;
    for (const std::string &line : zmGwLines(text)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq + 1);
        std::string value = line.substr(eq + 1, ZM_GW_VALUE_MAX);
        if (const TextKey *k = textKey(key)) {
            p.*(k->parsed) = value;
        } else if (key == "useproxy=") {
            // The gateway uses its proxy only for exactly "y".
            p.useProxy = value == "y";
        } else if (key == "proxyserver=") {
            size_t colon = value.find(':');
            p.proxyServer = value.substr(0, colon);
            p.proxyPort = colon == std::string::npos ? "" : value.substr(colon + 1);
        } else if (key == kRemoteServer || key == std::string("#") + kRemoteServer) {
            p.remoteServer = value;
            p.remoteServerGiven = key[0] != '#';
        } else if (key == kRemotePort || key == std::string("#") + kRemotePort) {
            p.remotePort = value;
            p.remotePortGiven = key[0] != '#';
        }
    }
    return p;
}

void zmGwApply(const ZmGwParsed &p, ZmGwValues *v)
{
    for (const TextKey &k : kTextKeys) {
        if (p.*(k.parsed))
            v->*(k.field) = *(p.*(k.parsed));
    }
    if (p.useProxy)
        v->useProxy = *p.useProxy;
    if (p.proxyServer) {
        v->proxyServer = *p.proxyServer;
        v->proxyPort = *p.proxyPort;
    }
    if (p.remoteServer)
        v->remoteServer = *p.remoteServer;
    if (p.remotePort)
        v->remotePort = *p.remotePort;
    v->updateCheck = !(p.remoteServerGiven && p.remotePortGiven);
    if (v->updateCheck) {
        v->remoteServer = "127.0.0.1";
        v->remotePort = v->listenPort;
    }
}

std::string zmGwRewrite(const std::string &current, const ZmGwValues &v, const ZmGwValues &snapshot)
{
    std::string out;
    for (const std::string &line : zmGwLines(current)) {
        size_t eq = line.find('=');
        std::string key = eq == std::string::npos ? "" : line.substr(0, eq + 1);
        if (const TextKey *k = textKey(key))
            out += key + v.*(k->field);
        else if (key == "useproxy=")
            out += v.useProxy ? "useproxy=y" : "useproxy=n";
        else if (key == "proxyserver=")
            out += proxyLine(v);
        else if (const char *remote = remoteKey(line))
            out += remoteLine(remote, remote == kRemoteServer ? v.remoteServer : v.remotePort, v.updateCheck);
        else
            out += line;
        out += "\r\n";
    }

    // An edit of a key the file lacks would be lost without its own line.
    ZmGwParsed has = zmGwParse(current);
    for (const TextKey &k : kTextKeys) {
        if (!(has.*(k.parsed)) && v.*(k.field) != snapshot.*(k.field))
            out += std::string(k.key) + v.*(k.field) + "\r\n";
    }
    if (!has.useProxy && v.useProxy != snapshot.useProxy)
        out += v.useProxy ? "useproxy=y\r\n" : "useproxy=n\r\n";
    if (!has.proxyServer && (v.proxyServer != snapshot.proxyServer || v.proxyPort != snapshot.proxyPort))
        out += proxyLine(v) + "\r\n";
    bool remoteEdited = v.updateCheck != snapshot.updateCheck;
    if (!has.remoteServer && (remoteEdited || v.remoteServer != snapshot.remoteServer))
        out += remoteLine(kRemoteServer, v.remoteServer, v.updateCheck) + "\r\n";
    if (!has.remotePort && (remoteEdited || v.remotePort != snapshot.remotePort))
        out += remoteLine(kRemotePort, v.remotePort, v.updateCheck) + "\r\n";
    return out;
}

ZmGwChange zmGwCompare(const ZmGwValues &s, const ZmGwValues &n)
{
    ZmGwChange c;
    bool ids = s.gatewayId != n.gatewayId || s.varId != n.varId || s.customerId != n.customerId;
    c.restartGateway = ids || s.listenPort != n.listenPort || s.serverUrl != n.serverUrl ||
                       s.useProxy != n.useProxy || s.proxyServer != n.proxyServer ||
                       s.proxyPort != n.proxyPort || s.proxyLogin != n.proxyLogin ||
                       s.proxyPassword != n.proxyPassword;
    // Through the local gateway the remote fields only mirror the gateway's
    // address, which the updater does not read from them.
    bool remote = s.updateCheck != n.updateCheck ||
                  (!n.updateCheck && (s.remoteServer != n.remoteServer || s.remotePort != n.remotePort));
    c.restartUpdater = ids || remote || s.updatePort != n.updatePort || s.updateThreads != n.updateThreads ||
                       s.ipList != n.ipList || s.cidList != n.cidList;
    c.changed = !(s == n);
    return c;
}

std::optional<ZmEmptyField> zmGwFirstEmpty(const ZmGwValues &v)
{
    if (v.listenPort.empty())
        return ZmEmptyField{"Invalid Listening Port", "Listening Port cannot be left blank."};
    if (v.serverUrl.empty())
        return ZmEmptyField{"Invalid Remote URL", "Remote URL cannot be left blank."};
    if (v.useProxy && v.proxyServer.empty())
        return ZmEmptyField{"Invalid Proxy Server", "Proxy Server cannot be left blank."};
    if (v.useProxy && v.proxyPort.empty())
        return ZmEmptyField{"Invalid Proxy Port", "Proxy Port cannot be left blank."};
    return std::nullopt;
}
