// gateway.ini as the manager loads, rewrites and compares it.
#include "managers/gatewaymanager/gwini.h"

#include <gtest/gtest.h>

#include "managers/gatewaymanager/gwread_fixture.h"

namespace
{

ZmGwValues loaded(const std::string &text)
{
    ZmGwValues v;
    zmGwApply(zmGwParse(text), &v);
    return v;
}

TEST(GwIniLoad, EdgeCasesOfTheFile)
{
    const std::string v600(600, 'u');
    struct Case {
        const char *what;
        std::string text;
        ZmGwValues (*expect)();
    } cases[] = {
        {"keys, LF-only lines, last line without break",
         "serverurl=https://s/x\nlistenport=15000\nuseproxy=y\nproxyserver=p:8080\nproxylogin=me\n"
         "proxypassword=pw\nupdateport=29081\nupdatethreads=30\ngatewayid=G\ncustomerid=C\nvarid=V",
         [] {
             ZmGwValues v;
             v.serverUrl = "https://s/x";
             v.listenPort = "15000";
             v.useProxy = true;
             v.proxyServer = "p";
             v.proxyPort = "8080";
             v.proxyLogin = "me";
             v.proxyPassword = "pw";
             v.updatePort = "29081";
             v.updateThreads = "30";
             v.gatewayId = "G";
             v.customerId = "C";
             v.varId = "V";
             v.remoteServer = "127.0.0.1";
             v.remotePort = "15000";
             return v;
         }},
        {"the later of two lines, 500 characters, blanks kept",
         "serverurl=first\r\nserverurl=" + v600 + "\r\ngatewayid= G \r\nListenPort=1\r\n listenport=2\r\n",
         [] {
             ZmGwValues v;
             v.serverUrl = std::string(500, 'u');
             v.gatewayId = " G ";
             v.remoteServer = "127.0.0.1";
             return v;
         }},
        {"a scheme splits at the first colon; no colon is the server alone", "proxyserver=http://p:3128\r\n",
         [] {
             ZmGwValues v;
             v.proxyServer = "http";
             v.proxyPort = "//p:3128";
             v.remoteServer = "127.0.0.1";
             return v;
         }},
        {"only the port given: the switch stays on",
         "listenport=7\r\n#remoteupdateserver=h\r\nremoteupdateport=9\r\n",
         [] {
             ZmGwValues v;
             v.listenPort = "7";
             v.remoteServer = "127.0.0.1";
             v.remotePort = "7";
             return v;
         }},
        {"both given without #: the switch goes off", "remoteupdateserver=h\r\nremoteupdateport=9\r\n",
         [] {
             ZmGwValues v;
             v.remoteServer = "h";
             v.remotePort = "9";
             v.updateCheck = false;
             return v;
         }},
    };
    for (const Case &c : cases)
        EXPECT_EQ(loaded(c.text), c.expect()) << c.what;

    // Only the CR of a CR LF is the line end's: a last line keeps its CR.
    EXPECT_EQ(loaded("varid=V\r\r\ngatewayid=G\r").varId, "V\r");
    EXPECT_EQ(loaded("varid=V\r\r\ngatewayid=G\r").gatewayId, "G\r");
    EXPECT_EQ(loaded(std::string("varid=a\0b\r\n", 11)).varId, std::string("a\0b", 3));
    EXPECT_EQ(loaded("x=" + std::string(3000, 'x') + "\r\nvarid=V\r\n").varId, "V");

    EXPECT_EQ(loaded("proxyserver=p\r\n").proxyPort, "");
    EXPECT_EQ(loaded("proxyserver=p\r\n").proxyServer, "p");
}

// The box says what the gateway updater's downloads do: they go through the
// proxy once a useproxy line's value begins with "y", whatever other lines say.
TEST(GwIniLoad, TheBoxIsOnWhereTheUpdaterUsesTheProxy)
{
    for (const char *value : {"Y", "", "n", "N", "no", " y"})
        EXPECT_FALSE(loaded(std::string("useproxy=") + value + "\r\n").useProxy) << value;
    for (const char *value : {"y", "yes", "y "})
        EXPECT_TRUE(loaded(std::string("useproxy=") + value + "\r\n").useProxy) << value;
    EXPECT_TRUE(loaded("useproxy=yes\r\nuseproxy=n\r\n").useProxy);
    EXPECT_TRUE(loaded("useproxy=n\r\nuseproxy=y\r\n").useProxy);
    EXPECT_TRUE(zmGwParse("useproxy=yes\r\nlistenport=15000\r\n").useProxy.value_or(false));
}

// Every line the manager does not know, in every byte.
const std::string kFile = "; gateway settings \xe9\xff\r\n"
                          "serverurl=https://srv.example/tunnel\r\n"
                          "\r\n"
                          "listenport=15000\r\n"
                          "debug=\r\n"
                          "logsize=abc\r\n"
                          "useproxy=n\r\n"
                          "proxyserver=proxy:3128\r\n"
                          "Serverurl=case counts\r\n"
                          "  varid=indented\r\n"
                          "gatewayid=GW1\r\n"
                          "customerid=C1\r\n"
                          "varid=V1\r\n"
                          "updateport=29081\r\n"
                          "#remoteupdateserver=127.0.0.1\r\n"
                          "#remoteupdateport=15000\r\n"
                          "tail without break";

TEST(GwIniRewrite, UnknownLinesStayByteForByte)
{
    ZmGwValues v = loaded(kFile);
    EXPECT_EQ(zmGwRewrite(kFile, v, v), kFile + "\r\n");

    ZmGwValues edited = v;
    edited.customerId = "C2";
    std::string expect = kFile + "\r\n";
    expect.replace(expect.find("customerid=C1"), 13, "customerid=C2");
    EXPECT_EQ(zmGwRewrite(kFile, edited, v), expect);

    // LF alone is read as a line end; the rewrite writes CR LF.
    std::string lf = "a=1\nserverurl=x\n\nlast";
    ZmGwValues w = loaded(lf);
    EXPECT_EQ(zmGwRewrite(lf, w, w), "a=1\r\nserverurl=x\r\n\r\nlast\r\n");
    // A CR that ends no line is a byte of its line.
    EXPECT_EQ(zmGwRewrite("a\rb\r\n", w, w), "a\rb\r\n");
    EXPECT_EQ(zmGwRewrite("a\r\r\nb\r", w, w), "a\r\r\nb\r\r\n");
    const std::string odd = std::string("x\0y=1\r\n", 8) + std::string(3000, 'z') + "\r\n";
    EXPECT_EQ(zmGwRewrite(odd, w, w), odd);
}

TEST(GwIniRewrite, KnownLinesTakeTheFieldsAndAbsentEditedKeysAreAppended)
{
    const std::string text = "serverurl=a\r\nserverurl=b\r\nuseproxy=Y\r\nremoteupdateserver=h\r\n"
                             "remoteupdateport=9\r\nx=1\r\n";
    ZmGwValues snap = loaded(text);
    ZmGwValues v = snap;
    v.serverUrl = "c";
    v.updateCheck = true;
    v.remoteServer = "127.0.0.1";
    v.remotePort = "15000";
    v.proxyLogin = "me";
    v.varId = "";
    EXPECT_EQ(zmGwRewrite(text, v, snap),
              "serverurl=c\r\nserverurl=c\r\nuseproxy=Y\r\n"
              "#remoteupdateserver=127.0.0.1\r\n#remoteupdateport=15000\r\nx=1\r\n"
              "proxylogin=me\r\n");

    // Off again: the keys lose their "#"; a missing file gets the edits only.
    v.updateCheck = false;
    v.remoteServer = "up.example";
    EXPECT_EQ(zmGwRewrite("#remoteupdateserver=127.0.0.1\r\n", v, snap),
              "remoteupdateserver=up.example\r\nserverurl=c\r\nproxylogin=me\r\nremoteupdateport=15000\r\n");
    ZmGwValues proxy;
    ZmGwValues on = proxy;
    on.useProxy = true;
    on.proxyServer = "p";
    on.proxyPort = "1";
    on.updateCheck = true;
    EXPECT_EQ(zmGwRewrite("", on, proxy), "useproxy=y\r\nproxyserver=p:1\r\n");
    EXPECT_EQ(zmGwRewrite("", proxy, proxy), "");
}

// The gateway takes only "y" as on, its updater every value that begins
// with "y": a save that leaves the switch alone leaves the line alone, so
// that neither program's proxy changes behind the user's back; unticked,
// the box writes "n".
TEST(GwIniRewrite, TheProxyLineChangesOnlyWithTheSwitch)
{
    const std::string text = "useproxy=yes\r\ncustomerid=C1\r\n";
    ZmGwValues snap = loaded(text);
    ASSERT_TRUE(snap.useProxy);
    ZmGwValues v = snap;
    v.customerId = "C2";
    EXPECT_EQ(zmGwRewrite(text, v, snap), "useproxy=yes\r\ncustomerid=C2\r\n");
    v.useProxy = false;
    EXPECT_EQ(zmGwRewrite(text, v, snap), "useproxy=n\r\ncustomerid=C2\r\n");
    const std::string upper = "useproxy=Y\r\n";
    ZmGwValues was = loaded(upper);
    ASSERT_FALSE(was.useProxy);
    ZmGwValues ticked = was;
    ticked.useProxy = true;
    EXPECT_EQ(zmGwRewrite(upper, ticked, was), "useproxy=y\r\n");
    // Switched, every useproxy line says the same to both programs.
    ZmGwValues on = loaded("useproxy=Y\r\nuseproxy=y\r\n");
    ASSERT_TRUE(on.useProxy);
    ZmGwValues off = on;
    off.useProxy = false;
    EXPECT_EQ(zmGwRewrite("useproxy=Y\r\nuseproxy=y\r\n", off, on), "useproxy=n\r\nuseproxy=n\r\n");
}

// A value longer than its field shows cut, but a save that leaves its field
// alone leaves its lines as they stand: the gateway reads the whole value,
// and the cut one would name another server, proxy or gateway. An edited
// field is written as it is.
TEST(GwIniRewrite, ALongValueStaysWholeUnlessItsFieldIsEdited)
{
    const std::string url = "serverurl=https://s/" + std::string(600, 'p') + "\r\n";
    const std::string proxy = "proxyserver=" + std::string(498, 'h') + ":8080\r\n";
    const std::string remote = "remoteupdateserver=" + std::string(501, 'r') + "\r\nremoteupdateport=9\r\n";
    const std::string text = "serverurl=short\r\n" + url + proxy + remote + "customerid=C1\r\n";
    const ZmGwValues snap = loaded(text);
    ASSERT_EQ(snap.serverUrl.size(), ZM_GW_VALUE_MAX);
    ZmGwValues v = snap;
    v.customerId = "C2";
    EXPECT_EQ(zmGwRewrite(text, v, snap), "serverurl=short\r\n" + url + proxy + remote + "customerid=C2\r\n");
    v.serverUrl = "https://new";
    v.proxyPort = "81";
    v.remoteServer = "up";
    EXPECT_EQ(zmGwRewrite(text, v, snap),
              "serverurl=https://new\r\nserverurl=https://new\r\nproxyserver=" + std::string(498, 'h') +
                  ":81\r\nremoteupdateserver=up\r\nremoteupdateport=9\r\ncustomerid=C2\r\n");
}

TEST(GwIniRewrite, TheGatewaysReaderGetsWhatTheFieldsHold)
{
    ZmGwValues snap = loaded(kFile);
    ZmGwValues v = snap;
    v.serverUrl = "http://other.example:8080/servlet";
    v.listenPort = "16000";
    v.useProxy = true;
    v.proxyServer = "px";
    v.proxyPort = "81";
    v.proxyLogin = "user";
    v.proxyPassword = "secret";
    v.gatewayId = "G2";
    std::map<std::string, std::string> gw = zmGwTestGatewayReads(zmGwRewrite(kFile, v, snap));
    EXPECT_EQ(gw["serverurl"], "http://other.example:8080/servlet");
    EXPECT_EQ(gw["listenport"], "16000");
    EXPECT_EQ(gw["useproxy"], "y");
    EXPECT_EQ(gw["proxyserver"], "px:81");
    EXPECT_EQ(gw["proxylogin"], "user");
    EXPECT_EQ(gw["proxypassword"], "secret");
    EXPECT_EQ(gw["gatewayid"], "G2");
    EXPECT_EQ(gw["varid"], "V1");
    EXPECT_EQ(gw["customerid"], "C1");
}

TEST(GwIniCompare, RestartFlagsFollowTheField)
{
    struct Case {
        const char *what;
        void (*edit)(ZmGwValues *);
        bool gateway, updater;
        bool throughGateway = true; // the update check, before and after
    } cases[] = {
        {"nothing", [](ZmGwValues *) {}, false, false},
        {"url", [](ZmGwValues *v) { v->serverUrl = "x"; }, true, false},
        {"proxy switch", [](ZmGwValues *v) { v->useProxy = true; }, true, false},
        {"proxy password", [](ZmGwValues *v) { v->proxyPassword = "x"; }, true, false},
        {"threads", [](ZmGwValues *v) { v->updateThreads = "4"; }, false, true},
        {"update switch", [](ZmGwValues *v) { v->updateCheck = false; }, false, true},
        {"listening port, updates through the gateway",
         [](ZmGwValues *v) { v->listenPort = v->remotePort = "15555"; }, true, false},
        {"update server, named", [](ZmGwValues *v) { v->remoteServer = "h"; }, false, true, false},
        {"client list", [](ZmGwValues *v) { v->cidList = "a"; }, false, true},
        {"VAR id", [](ZmGwValues *v) { v->varId = "x"; }, true, true},
    };
    for (const Case &c : cases) {
        ZmGwValues a, b;
        a.updateCheck = b.updateCheck = c.throughGateway;
        c.edit(&b);
        ZmGwChange ch = zmGwCompare(a, b);
        EXPECT_EQ(ch.changed, c.gateway || c.updater) << c.what;
        EXPECT_EQ(ch.restartGateway, c.gateway) << c.what;
        EXPECT_EQ(ch.restartUpdater, c.updater) << c.what;
    }
}

TEST(GwIniValidate, RequiredFieldsInOrder)
{
    struct Case {
        const char *port, *url, *server, *proxyPort;
        bool proxy;
        const char *title; // nullptr: valid
    } cases[] = {
        {"", "", "", "", true, "Invalid Listening Port"},
        {"1", "", "", "", true, "Invalid Remote URL"},
        {"1", "u", "", "", true, "Invalid Proxy Server"},
        {"1", "u", "p", "", true, "Invalid Proxy Port"},
        {"1", "u", "p", "2", true, nullptr},
        // Required whatever the switch says.
        {"1", "u", "", "", false, "Invalid Proxy Server"},
        {"1", "u", "p", "", false, "Invalid Proxy Port"},
        {"1", "u", "p", "2", false, nullptr},
    };
    for (const Case &c : cases) {
        ZmGwValues v;
        v.listenPort = c.port;
        v.serverUrl = c.url;
        v.proxyServer = c.server;
        v.proxyPort = c.proxyPort;
        v.useProxy = c.proxy;
        auto empty = zmGwFirstEmpty(v);
        if (!c.title) {
            EXPECT_FALSE(empty) << empty->title;
            continue;
        }
        ASSERT_TRUE(empty) << c.title;
        EXPECT_STREQ(empty->title, c.title);
    }
    ZmGwValues v;
    EXPECT_STREQ(zmGwFirstEmpty(v)->text, "Listening Port cannot be left blank.");
}

} // namespace
