#include "gateway/httptunnel/consoletests.h"

#include <cstring>
#include <string>

#include "common/logger.h"
#include "gateway/httptunnel/gateway.h"
#include "gateway/httptunnel/httpclient.h"
#include "gateway/httptunnel/traceroute.h"
#include "gateway/httptunnel/transaction.h"
#include "zm/platform/clock.h"
#include "zm/platform/net.h"

namespace
{
constexpr int32_t kFixedPort = 5555;

void parameterLines(FILE *out, const GatewayConfig &config)
{
    std::fputs("Connection parameters:\n", out);
    std::fprintf(out, "   Gateway build:%s\n", ZM_GW_VERSION);
    std::fprintf(out, "   Server host:%s port %d\n", config.serverHost.c_str(), config.serverPort);
    std::fprintf(out, "   Servlet path:%s\n", config.serverPath.c_str());
}

void proxyLines(FILE *out, const GatewayConfig &config)
{
    if (!config.useProxy) {
        std::fputs("   http proxy:no http proxy required.\n", out);
        return;
    }
    std::fprintf(out, "   http proxy:%s\n", config.proxyServer.c_str());
    std::fprintf(out, "   http proxy login (optional):%s\n", config.proxyLogin.c_str());
}

// The thread's last error and, where the system or WinHTTP has one, its text.
void windowsReason(FILE *out)
{
    const ZmDword code = zmPlatGetLastError();
    if (code == 0)
        return;
    std::fprintf(out, "Reason:%d", static_cast<int>(code));
    const std::string text = windowsErrorText(code);
    if (!text.empty())
        std::fprintf(out, " \n Description: %s", text.c_str());
    std::fputs("\n", out);
}

void failed(FILE *out)
{
    std::fputs("Final Result:FAILED \n", out);
}

// A client for one test; its reference is released when the test ends.
struct TestClient {
    HttpClient *client;
    explicit TestClient(const GatewayConfig &config) : client(new HttpClient(config)) { client->addRef(); }
    ~TestClient() { client->release(); }
    TestClient(const TestClient &) = delete;
    TestClient &operator=(const TestClient &) = delete;
};

// "Opening http to server....." and its verdict; false after the failure's
// reason and result are written.
bool openStep(FILE *out, const TestClient &link)
{
    std::fputs("Opening http to server.....", out);
    if (!link.client->connected()) {
        std::fputs("FAILED \n", out);
        windowsReason(out);
        failed(out);
        return false;
    }
    std::fputs("Passed \n", out);
    return true;
}

bool readConfig(FILE *out, GatewayConfig *config)
{
    if (config->read())
        return true;
    std::fputs(" Can't read configuration file.\n", out);
    failed(out);
    return false;
}

// The settings of a file test; the values the test does not use are fixed.
GatewayConfig commandLineConfig(const std::string &url)
{
    GatewayConfig config;
    config.setServerUrl(url);
    config.debug = true;
    config.listenPort = kFixedPort;
    config.updatePort = kFixedPort;
    config.updateServer = "localhost";
    config.uploadFile.clear();
    return config;
}

// Proxy, login and password from argv[at], argv[at+1], argv[at+2] where given;
// the password's bytes in argv are cleared once copied.
void takeProxy(int argc, char **argv, int at, GatewayConfig *config)
{
    if (argc <= at)
        return;
    config->useProxy = true;
    config->proxyServer = argv[at];
    if (argc > at + 2) {
        config->proxyLogin = argv[at + 1];
        config->proxyPassword = argv[at + 2];
        std::memset(argv[at + 2], 0, std::strlen(argv[at + 2]));
    }
}

// The send and receive steps of a test packet: false when the send failed
// (its reason and result written); *received tells the receive's verdict.
bool exchange(FILE *out, const TestClient &link, const Packet &packet, const char *channelId, Packet *reply,
              bool *received)
{
    std::fputs("Sending test packet to servlet.....", out);
    HttpMessageTransaction transaction(link.client);
    if (!transaction.send(packet, channelId)) {
        std::fputs("FAILED \n", out);
        windowsReason(out);
        failed(out);
        return false;
    }
    std::fputs("Passed \n", out);
    std::fputs("Receiving test packet from servlet.....", out);
    std::string channel = channelId;
    *received = transaction.receive(*reply, channel) > 0;
    std::fputs(*received ? "Passed \n" : "FAILED \n", out);
    std::fputs("Examinating packet received.....", out);
    return true;
}

// The file a test writes its report into, after the URL line.
FILE *openReport(const char *path, const char *url)
{
    FILE *f = std::fopen(path, "w");
    if (!f) {
        std::printf("Can't open report file %s\n", path);
        return nullptr;
    }
    std::fprintf(f, "Using URL:%s\n", url);
    return f;
}

void isConnect(int argc, char **argv, bool agentType)
{
    const int values = argc - 2;
    if (values != 5 && values != 6 && values != 8) {
        std::printf("Syntax: %s %s <outfile> <varid> <customerid> <gatewayid> <url> [<proxyserver:port> "
                    "[<proxylogin> <proxypassword>]] \n",
                    argv[0], agentType ? "-isconnectagenttype" : "-isconnect");
        return;
    }
    GatewayConfig config = commandLineConfig(argv[6]);
    takeProxy(argc, argv, 7, &config);
    config.varId = argv[3];
    config.customerId = argv[4];
    config.gatewayId = argv[5];
    if (FILE *f = openReport(argv[2], argv[6])) {
        connectionTest(f, config, agentType);
        std::fclose(f);
    }
}
} // namespace

void connectionTest(FILE *out, const GatewayConfig &config, bool agentType)
{
    parameterLines(out, config);
    if (config.gatewayId.size() > ZM_GW_ID_MAX) {
        std::fputs("gatewayid too long\n", out);
        return;
    }
    std::fprintf(out, "   Gateway id:%s\n", config.gatewayId.c_str());
    std::fprintf(out, "   Var ID:%s\n", config.varId.c_str());
    std::fprintf(out, "   Customer id:%s\n", config.customerId.c_str());
    proxyLines(out, config);
    std::fputs("\n\nStarting tests:", out);
    const int64_t start = zmPlatMonoMs();

    TestClient link(config);
    if (!openStep(out, link))
        return;
    std::string text = config.varId + std::string(1, '\0') + config.customerId;
    if (agentType)
        text += std::string(1, '\0') + ZM_GW_AGENT_TYPE;
    Packet packet;
    packet.command = '!';
    packet.payload.assign(text.begin(), text.end());
    scramblePayload(&packet.payload);
    Packet reply;
    bool received = false;
    if (!exchange(out, link, packet, "sessid", &reply, &received))
        return;
    if (received && reply.command == 'O') {
        std::fprintf(out, "Passed (Received: %c)\n", reply.command);
        std::fprintf(out, "Final Result:Passed (%lldms)\n", static_cast<long long>(zmPlatMonoMs() - start));
        return;
    }
    std::fputs("FAILED \n", out);
    if (received) {
        std::vector<char> plain = reply.payload;
        scramblePayload(&plain);
        const std::string reason(plain.data(), strnlen(plain.data(), plain.size()));
        std::fprintf(out, "Reason:%s\n", reason.c_str());
    } else {
        windowsReason(out);
    }
    failed(out);
}

void servletTest(FILE *out, const GatewayConfig &config)
{
    parameterLines(out, config);
    proxyLines(out, config);
    TestClient link(config);
    if (!openStep(out, link))
        return;
    Packet packet;
    packet.command = 'T';
    Packet reply;
    bool received = false;
    if (!exchange(out, link, packet, "testconnection", &reply, &received))
        return;
    if (received && reply.command == 'T') {
        std::fputs("Passed \n", out);
        std::fputs("Final Result:Passed \n", out);
        return;
    }
    std::fputs("FAILED \n", out);
    windowsReason(out);
    failed(out);
}

void consoleConnect(int, char **)
{
    GatewayConfig config;
    if (readConfig(stdout, &config))
        connectionTest(stdout, config, false);
}

void consoleIsConnect(int argc, char **argv)
{
    isConnect(argc, argv, false);
}

void consoleIsConnectAgentType(int argc, char **argv)
{
    isConnect(argc, argv, true);
}

void consoleServlet(int, char **)
{
    GatewayConfig config;
    if (readConfig(stdout, &config))
        servletTest(stdout, config);
}

void consoleIsServlet(int argc, char **argv)
{
    const int values = argc - 2;
    if (values != 2 && values != 3 && values != 5) {
        std::printf(
            "Syntax: %s -isservlet <outfile> <url> [<proxyserver:port> [<proxylogin> <proxypassword>]] \n",
            argv[0]);
        return;
    }
    GatewayConfig config = commandLineConfig(argv[3]);
    takeProxy(argc, argv, 4, &config);
    if (FILE *f = openReport(argv[2], argv[3])) {
        servletTest(f, config);
        std::fclose(f);
    }
}

void consoleTracert(int argc, char **argv)
{
    if (argc < 3) {
        std::printf("Syntax: %s -tracert <host>\n", argv[0]);
        return;
    }
    initGateway();
    TraceRecord trace;
    trace.target = argv[2];
    // A name is traced to its address, as the monitors resolve theirs.
    std::string dotted;
    if (zmNetResolve(trace.target, &dotted) == 0 && !dotted.empty())
        trace.target = dotted;
    const int result = doTraceRoute(trace);
    std::fputs(formatTrace(trace, trace.target, result).c_str(), stdout);
    closeLog();
}
