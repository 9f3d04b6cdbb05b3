#include "managers/gatewaymanager/gwini.h"

#include <set>

#include "common/gwini.h"

namespace
{

constexpr char kRemoteServer[] = "remoteupdateserver";
constexpr char kRemotePort[] = "remoteupdateport";

// The keys whose field is one text, in the order a missing one is appended.
struct TextKey {
    const char *key;
    std::string ZmGwValues::*field;
    std::optional<std::string> ZmGwParsed::*parsed;
    const char *name; // the field as the views call it
};
const TextKey kTextKeys[] = {
    {"serverurl", &ZmGwValues::serverUrl, &ZmGwParsed::serverUrl, "Remote URL"},
    {"listenport", &ZmGwValues::listenPort, &ZmGwParsed::listenPort, "Listening Port"},
    {"proxylogin", &ZmGwValues::proxyLogin, &ZmGwParsed::proxyLogin, "Proxy Username"},
    {"proxypassword", &ZmGwValues::proxyPassword, &ZmGwParsed::proxyPassword, "Proxy Password"},
    {"updateport", &ZmGwValues::updatePort, &ZmGwParsed::updatePort, "Update Listening Port"},
    {"updatethreads", &ZmGwValues::updateThreads, &ZmGwParsed::updateThreads, "Threads"},
    {"gatewayid", &ZmGwValues::gatewayId, &ZmGwParsed::gatewayId, "Gateway ID"},
    {"customerid", &ZmGwValues::customerId, &ZmGwParsed::customerId, "Customer ID"},
    {"varid", &ZmGwValues::varId, &ZmGwParsed::varId, "VAR ID"},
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
    return (commented ? "#" : "") + std::string(key) + "=" + value;
}

// The remote key a line holds in either form, nullptr for none.
const char *remoteKey(const zmGwIniLine &line)
{
    for (const char *key : {kRemoteServer, kRemotePort}) {
        if (line.setting && (line.key == key || line.key == std::string("#") + key))
            return key;
    }
    return nullptr;
}

} // namespace

ZmGwParsed zmGwParse(const std::string &text)
{
    ZmGwParsed p;
    for (const zmGwIniLine &line : zmGwIniRead(text, zmGwIniManagerReader)) {
        if (!line.setting)
            continue;
        const std::string &key = line.key, &value = line.value;
        if (const TextKey *k = textKey(key)) {
            p.*(k->parsed) = value;
        } else if (key == "useproxy") {
            // What the updater's downloads do: once any line turns the
            // proxy on, no other line turns it off.
            p.useProxy = p.useProxy.value_or(false) || zmGwIniUpdaterProxy(value);
        } else if (key == "proxyserver") {
            size_t colon = value.find(':');
            p.proxyServer = value.substr(0, colon);
            p.proxyPort = colon == std::string::npos ? "" : value.substr(colon + 1);
        } else if (const char *remote = remoteKey(line)) {
            bool given = key[0] != '#';
            if (remote == kRemoteServer) {
                p.remoteServer = value;
                p.remoteServerGiven = given;
            } else {
                p.remotePort = value;
                p.remotePortGiven = given;
            }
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
    // A value longer than its field was read cut: the lines of its key stay
    // as they stand while the field is not edited, since the cut value would
    // name another server, proxy or gateway.
    std::set<std::string> cutKeys;
    for (const zmGwIniLine &line : zmGwIniRead(current, zmGwIniManagerReader)) {
        if (line.cut())
            cutKeys.insert(remoteKey(line) ? remoteKey(line) : line.key);
    }
    auto kept = [&cutKeys](const std::string &key, bool edited) { return !edited && cutKeys.count(key) > 0; };
    const bool proxyEdited = v.proxyServer != snapshot.proxyServer || v.proxyPort != snapshot.proxyPort;
    const bool remoteEdited = v.updateCheck != snapshot.updateCheck;

    auto edit = [&](const zmGwIniLine &line) -> std::optional<std::string> {
        if (!line.setting)
            return std::nullopt;
        if (const TextKey *k = textKey(line.key)) {
            if (kept(line.key, v.*(k->field) != snapshot.*(k->field)))
                return std::nullopt;
            return line.key + "=" + v.*(k->field);
        }
        // The gateway takes only "y" as on, its updater any value beginning
        // with "y" ("yes"): an untouched switch keeps the line as it stands.
        if (line.key == "useproxy") {
            if (v.useProxy == snapshot.useProxy)
                return std::nullopt;
            return v.useProxy ? "useproxy=y" : "useproxy=n";
        }
        if (line.key == "proxyserver")
            return kept(line.key, proxyEdited) ? std::nullopt : std::optional<std::string>(proxyLine(v));
        if (const char *remote = remoteKey(line)) {
            const std::string &value = remote == kRemoteServer ? v.remoteServer : v.remotePort;
            const std::string &was = remote == kRemoteServer ? snapshot.remoteServer : snapshot.remotePort;
            if (kept(remote, remoteEdited || value != was))
                return std::nullopt;
            return remoteLine(remote, value, v.updateCheck);
        }
        return std::nullopt;
    };

    // An edit of a key the file lacks would be lost without its own line.
    std::vector<std::string> added;
    ZmGwParsed has = zmGwParse(current);
    for (const TextKey &k : kTextKeys) {
        if (!(has.*(k.parsed)) && v.*(k.field) != snapshot.*(k.field))
            added.push_back(std::string(k.key) + "=" + v.*(k.field));
    }
    if (!has.useProxy && v.useProxy != snapshot.useProxy)
        added.push_back(v.useProxy ? "useproxy=y" : "useproxy=n");
    if (!has.proxyServer && proxyEdited)
        added.push_back(proxyLine(v));
    if (!has.remoteServer && (remoteEdited || v.remoteServer != snapshot.remoteServer))
        added.push_back(remoteLine(kRemoteServer, v.remoteServer, v.updateCheck));
    if (!has.remotePort && (remoteEdited || v.remotePort != snapshot.remotePort))
        added.push_back(remoteLine(kRemotePort, v.remotePort, v.updateCheck));
    return zmGwIniRewrite(current, edit, added);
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
    // Required also while the proxy is off, so that switching it on later
    // finds a proxy to use.
    if (v.proxyServer.empty())
        return ZmEmptyField{"Invalid Proxy Server", "Proxy Server cannot be left blank."};
    if (v.proxyPort.empty())
        return ZmEmptyField{"Invalid Proxy Port", "Proxy Port cannot be left blank."};
    return std::nullopt;
}

std::optional<ZmFieldBox> zmGwFirstUnfit(const ZmGwValues &v)
{
    // Each field with the line it is written in; the proxy's two share one,
    // so the server's part alone is looked at first.
    std::vector<std::pair<const char *, std::string>> lines;
    for (const TextKey &k : kTextKeys)
        lines.emplace_back(k.name, std::string(k.key) + "=" + v.*(k.field));
    lines.emplace_back("Proxy Server", "proxyserver=" + v.proxyServer);
    lines.emplace_back("Proxy Port", proxyLine(v));
    lines.emplace_back("Update Server", remoteLine(kRemoteServer, v.remoteServer, v.updateCheck));
    lines.emplace_back("Update Port", remoteLine(kRemotePort, v.remotePort, v.updateCheck));
    for (const auto &[name, line] : lines) {
        if (auto box = zmLineFaultBox(name, zmGwIniLineFault(line), ZM_GATEWAY_INI, ZM_GW_LINE_MAX))
            return box;
    }
    return std::nullopt;
}
