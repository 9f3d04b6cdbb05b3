// The update check and the bundle exchange of a slot, against a bundle list
// loaded from the home's cache file.
#include <gtest/gtest.h>
#include <map>

#include "common/crc32.h"
#include "tests/support/wirebytes.h"
#include "updaters/gatewayUpdate/server_fixture.h"

namespace
{
class BundleServe : public ZmGwSlotTest
{
protected:
    void SetUp() override
    {
        ZmGwSlotTest::SetUp();
        addBundle("agent-Win32_7", std::string(2 * 4095, 'a')); // an exact multiple of a frame
        addBundle("gateway-Win32_7", "gateway bundle");
        zmTestWriteFile(home.sub("state/bundle.sta"), "agent-Win32_7\ngateway-Win32_7\n");
        zmBundleListLoad();
    }
    void addBundle(const std::string &name, const std::string &data)
    {
        std::string path = home.sub("bundle/" + name + ".zip");
        zmTestWriteFile(path, data);
        crc[name] = zmFileCrc32(path.c_str());
    }
    std::string sum(const std::string &name) { return std::to_string(crc[name]); }
    // Exactly n bytes as they arrive, or what came before a 3 s pause.
    std::string rawBytes(size_t n)
    {
        std::string got;
        char buf[4096];
        while (got.size() < n && zmNetWaitReadable(client, 3000) == 1) {
            long r = zmNetRecv(client, buf, std::min(sizeof buf, n - got.size()), ZM_NET_DONTWAIT);
            if (r <= 0)
                break;
            got.append(buf, static_cast<size_t>(r));
        }
        return got;
    }
    std::string check(const std::string &id, const std::vector<std::string> &pairs)
    {
        std::vector<std::string> lines = {id, "host", "Win32_7", "StandardServer"};
        lines.insert(lines.end(), pairs.begin(), pairs.end());
        return nulLines(lines);
    }
    // A new connection from ip, a login as client and its update check of
    // names, each with the checksum 0; the answer is acknowledged.
    void checkFrom(const std::string &ip, const std::string &client, const std::vector<std::string> &names)
    {
        disconnect();
        connect(ip.c_str());
        logIn(client);
        std::vector<std::string> pairs;
        for (const std::string &name : names)
            pairs.insert(pairs.end(), {name, "0"});
        request('8', check(client, pairs));
        send('X', "");
    }
    void listClient(const std::string &id)
    {
        zmTestWriteFile(home.sub("state/updatelist.sta"), id + "\r\n");
        zmUpdateListLoad("Update List from Cache:\n", &gwLog);
    }
    std::map<std::string, uint32_t> crc;
};
} // namespace

TEST_F(BundleServe, UpdateCheckAnswers)
{
    listClient("agent-listed");
    struct Case {
        const char *what;
        std::string client;
        std::vector<std::string> pairs;
        char reply;
        std::string list;
        const char *type;
    } cases[] = {
        {"listed and current", "agent-listed", {"agent-Win32_7", sum("agent-Win32_7")}, 'B', "", "In Sync"},
        {"listed and stale",
         "agent-listed",
         {"agent-Win32_7", "12", "gateway-Win32_7", sum("gateway-Win32_7")},
         'B',
         "agent-Win32_7\n" + sum("agent-Win32_7") + "\n",
         "Update List Sent"},
        {"not listed, one stale", "agent-other", {"agent-Win32_7", "12"}, 'U', "", "Out of Sync"},
        {"not listed, current",
         "agent-other",
         {"gateway-Win32_7", sum("gateway-Win32_7")},
         'B',
         "",
         "In Sync"},
        {"not listed, missing one",
         "agent-other",
         {"agent-Win32_7", "12", "gateway-Win32_7", "0"},
         'B',
         "gateway-Win32_7\n" + sum("gateway-Win32_7") + "\n",
         "Update List Sent"},
        {"unknown bundle with 0", "agent-other", {"ext1-Win32_7", "0"}, 'B', "", "In Sync"},
    };
    logIn("agent-listed");
    for (const Case &c : cases) {
        ZmGwReply r = request('8', check(c.client, c.pairs));
        EXPECT_EQ(r.cmd, c.reply) << c.what;
        EXPECT_EQ(r.payload, c.list) << c.what;
        send('X', "");
        EXPECT_TRUE(slotLogged(std::string("[agent-listed] Check for update successful (Proto 8). Type: '") +
                               c.type + "'."))
            << c.what;
    }
    // The unknown name entered the list and its cache file.
    EXPECT_EQ(zmTestReadFile(home.sub("state/bundle.sta")), "agent-Win32_7\ngateway-Win32_7\next1-Win32_7\n");
    EXPECT_NE(logOf("gwupdate.dbg").find("zmDoCheckForUpdateProto8(): Bundle List Changed:\n"),
              std::string::npos);
}

TEST_F(BundleServe, MalformedChecksAndTheClientsError)
{
    logIn("agent-one");
    struct Case {
        std::string payload;
        const char *text;
    } cases[] = {
        {std::string(1, '\0'), "Packet was empty"},
        {nulLines({"a", "b", "c", "d"}), "Invalid packet [4]"},
        {nulLines({"a", "b", "c", "d", "e", "f", "g"}), "Invalid packet [7]"},
        {nulLines({"a", "b", "", "d", "e", "f"}), "Invalid packet data"},
    };
    for (const Case &c : cases) {
        ZmGwReply r = request('8', c.payload);
        EXPECT_EQ(r.cmd, 'E') << c.text;
        EXPECT_EQ(r.payload, c.text);
    }
    ZmGwReply r = request('8', check("agent-one", {"agent-Win32_7", sum("agent-Win32_7")}));
    EXPECT_EQ(r.cmd, 'B');
    send('E', "disk full");
    request('!', ""); // the slot has read the answer
    EXPECT_TRUE(slotLogged("Check for update FAILED (Proto 8). Error: 'zmSendBinaryList FAILED. Error: "
                           "'Error returned from Agent Updater''."));
    std::string errors = logOf("errors.dbg");
    EXPECT_NE(errors.find("Location: zmSendBinaryListProto8\n"), std::string::npos);
    EXPECT_NE(errors.find("disk full"), std::string::npos);
}

TEST_F(BundleServe, BundleExchange)
{
    logIn("agent-one");
    // A file of two whole frames arrives whole: its empty closing frame ends the message.
    ZmGwReply r = request('}', nulLines({"agent-Win32_7", sum("agent-Win32_7")}));
    EXPECT_EQ(r.cmd, 'B');
    EXPECT_EQ(r.payload, std::string(2 * 4095, 'a'));
    // '}' after '}': the next request in the same exchange.
    r = request('}', nulLines({"gateway-Win32_7", sum("gateway-Win32_7")}));
    EXPECT_EQ(r.cmd, 'B');
    EXPECT_EQ(r.payload, "gateway bundle");
    // A stale checksum, and a name the list does not hold even with 0.
    for (const std::vector<std::string> &req :
         {std::vector<std::string>{"gateway-Win32_7", "7"}, std::vector<std::string>{"other-Win32_7", "0"}}) {
        r = request('}', nulLines(req));
        EXPECT_EQ(r.cmd, 'E');
        EXPECT_EQ(r.payload, "Could not retrieve bundle from gwupdater.");
    }
    send('X', "");
    request('!', "");
    std::string log = slotLog();
    EXPECT_NE(log.find("[127.0.0.1:40000] agent-Win32_7 sent successfully.\n"), std::string::npos);
    EXPECT_NE(
        log.find("zmDoBundleSend(): Requested chksum 7 does not match " + sum("gateway-Win32_7") + ".\n"),
        std::string::npos);
    EXPECT_NE(log.find("[127.0.0.1:40000] Bundle(s) sent successfully.\n"), std::string::npos);

    // The client's error ends the exchange and goes to errors.dbg.
    r = request('}', nulLines({"gateway-Win32_7", sum("gateway-Win32_7")}));
    EXPECT_EQ(r.cmd, 'B');
    send('E', "could not write");
    request('!', "");
    EXPECT_TRUE(slotLogged("[127.0.0.1:40000] gateway-Win32_7 send FAILED.\n"));
    EXPECT_NE(logOf("errors.dbg").find("Location: zmFileSend\n"), std::string::npos);
    EXPECT_NE(logOf("errors.dbg").find("could not write"), std::string::npos);

    // A bad request form.
    r = request('}', nulLines({"gateway-Win32_7"}));
    EXPECT_EQ(r.cmd, 'E');
    EXPECT_EQ(r.payload, "Invalid packet");
}

TEST_F(BundleServe, BundleFilesGoAsChainedFramesByteForByte)
{
    logIn("agent-one");
    struct Case {
        const char *name;
        std::string data;
    };
    const Case cases[] = {{"agent-Win32_7", std::string(2 * 4095, 'a')},
                          {"gateway-Win32_7", "gateway bundle"}};
    for (const Case &c : cases) {
        send('}', nulLines({c.name, sum(c.name)}));
        std::string want = zmTestMessage('B', c.data);
        EXPECT_EQ(zmTestHex(rawBytes(want.size())), zmTestHex(want)) << c.name;
    }
}

TEST_F(BundleServe, MissingOrEmptyBundleFilesAreRefused)
{
    std::remove(home.sub("bundle/gateway-Win32_7.zip").c_str());
    logIn("agent-one");
    ZmGwReply r = request('}', nulLines({"gateway-Win32_7", sum("gateway-Win32_7")}));
    EXPECT_EQ(r.cmd, 'E');
    EXPECT_EQ(r.payload, "Could not retrieve bundle from gwupdater.");
    send('X', "");
    request('!', "");
    EXPECT_TRUE(slotLogged("Path does not exist for bundle 'gateway-Win32_7'"));
}

// Any client can log in: the new names one client id puts into the list are
// bounded; names already listed and other ids are not held back by it.
TEST_F(BundleServe, NewNamesOfOneClientAreBounded)
{
    std::vector<std::string> pairs;
    for (int i = 0; i < 40; ++i)
        pairs.insert(pairs.end(), {"ext" + std::to_string(i) + "-Win32_7", "0"});
    pairs.insert(pairs.end(), {"gateway-Win32_7", "0"});
    logIn("agent-many");
    ZmGwReply r = request('8', check("agent-many", pairs));
    EXPECT_EQ(r.cmd, 'B');
    EXPECT_EQ(r.payload, "gateway-Win32_7\n" + sum("gateway-Win32_7") + "\n");
    send('X', "");
    EXPECT_TRUE(
        slotLogged("[agent-many] 8 new bundle name(s) not taken: the client has added 32 names already.\n"));
    EXPECT_EQ(zmBundleListChecksum("ext31-Win32_7"), 0u);
    std::string listed = zmTestReadFile(home.sub("state/bundle.sta"));
    EXPECT_NE(listed.find("\next31-Win32_7\n"), std::string::npos);
    EXPECT_EQ(listed.find("ext32-Win32_7"), std::string::npos);

    // Its next check adds nothing more; another client adds its own.
    request('8', check("agent-many", {"ext32-Win32_7", "0"}));
    send('X', "");
    logIn("agent-next");
    request('8', check("agent-next", {"ext32-Win32_7", "0", "ext0-Win32_7", "0"}));
    send('X', "");
    EXPECT_TRUE(slotLogged("[agent-next] Check for update successful (Proto 8)."));
    listed = zmTestReadFile(home.sub("state/bundle.sta"));
    EXPECT_EQ(listed.substr(listed.size() - 15), "\next32-Win32_7\n");
    EXPECT_EQ(listed.find("ext0-Win32_7"), listed.rfind("ext0-Win32_7"));
}

// Client ids cost nothing: 32 made-up ones, each naming 32 made-up bundles,
// fill the list. A real client that then names its bundle, in production
// here but not listed, is still offered it with its checksum.
TEST_F(BundleServe, MadeUpLoginsKeepNoBundleInProductionFromBeingOffered)
{
    zmBundleListInit(&gwLog); // bundle/ holds the files, the list no name
    for (int id = 0; id < 32; ++id) {
        std::vector<std::string> names;
        for (int n = 0; n < 32; ++n)
            names.push_back("x" + std::to_string(id) + "n" + std::to_string(n) + "-Win32_7");
        checkFrom("10.0." + std::to_string(id / 8) + "." + std::to_string(id % 8 + 1),
                  "made-" + std::to_string(id), names);
    }
    disconnect();
    connect("192.168.5.5");
    listClient("agent-real");
    logIn("agent-real");
    ZmGwReply r = request('8', check("agent-real", {"agent-Win32_7", "12", "gateway-Win32_7", "0"}));
    EXPECT_EQ(r.cmd, 'B');
    EXPECT_EQ(r.payload, "agent-Win32_7\n" + sum("agent-Win32_7") + "\ngateway-Win32_7\n" +
                             sum("gateway-Win32_7") + "\n");
    send('X', "");
    EXPECT_TRUE(slotLogged("[agent-real] Check for update successful (Proto 8). Type: 'Update List Sent'."));
    EXPECT_EQ(slotLog().find("[agent-real] 2 new bundle name(s) not taken"), std::string::npos) << slotLog();
    // And it is served.
    r = request('}', nulLines({"agent-Win32_7", sum("agent-Win32_7")}));
    EXPECT_EQ(r.cmd, 'B');
    EXPECT_EQ(r.payload, std::string(2 * 4095, 'a'));
    send('X', "");
    // A made-up name is still refused for the bound.
    r = request('8', check("agent-real", {"ext-Win32_7", "0"}));
    send('X', "");
    EXPECT_TRUE(slotLogged("[agent-real] 1 new bundle name(s) not taken: the bundle list holds "));
}

// The made-up names of one address are bounded together, whatever client
// ids it logs in with; another address adds its own.
TEST_F(BundleServe, NewNamesOfOneAddressAreBounded)
{
    auto flood = [this](const std::string &ip, int ids) {
        for (int id = 0; id < ids; ++id) {
            std::vector<std::string> names;
            for (int n = 0; n < ZM_BUNDLE_NAMES_PER_CLIENT; ++n)
                names.push_back("x" + std::to_string(id) + "n" + std::to_string(n) + "-" + ip);
            checkFrom(ip, "made-" + ip + "-" + std::to_string(id), names);
        }
    };
    const int ids = ZM_BUNDLE_NAMES_PER_SOURCE / ZM_BUNDLE_NAMES_PER_CLIENT;
    flood("10.1.1.1", ids + 1);
    EXPECT_TRUE(slotLogged("[made-10.1.1.1-" + std::to_string(ids) + "] " +
                           std::to_string(ZM_BUNDLE_NAMES_PER_CLIENT) +
                           " new bundle name(s) not taken: the address 10.1.1.1 has added " +
                           std::to_string(ZM_BUNDLE_NAMES_PER_SOURCE) + " names already.\n"))
        << slotLog();
    EXPECT_EQ(zmBundleListChecksum("x0n0-10.1.1.1"), 0u);
    std::string listed = zmTestReadFile(home.sub("state/bundle.sta"));
    EXPECT_NE(listed.find("\nx" + std::to_string(ids - 1) + "n31-10.1.1.1\n"), std::string::npos);
    EXPECT_EQ(listed.find("x" + std::to_string(ids) + "n0-10.1.1.1"), std::string::npos);
    flood("10.1.1.2", 1);
    listed = zmTestReadFile(home.sub("state/bundle.sta"));
    EXPECT_NE(listed.find("\nx0n31-10.1.1.2\n"), std::string::npos);
}

// The server reads a bundle many frames at a time; around and across those
// reads every frame but the last is whole, and an exact multiple of a frame
// ends with an empty one.
TEST_F(BundleServe, BundlesOfEverySizeGoAsWholeFramesAndOneLastShortOne)
{
    const size_t sizes[] = {1, 4094, 4095, 16 * 4095 - 1, 16 * 4095, 16 * 4095 + 1, 32 * 4095, 33 * 4095 + 7};
    std::string listed = "agent-Win32_7\ngateway-Win32_7\n";
    std::map<std::string, std::string> data;
    for (size_t size : sizes) {
        std::string name = "size" + std::to_string(size) + "-Win32_7", bytes(size, '\0');
        for (size_t i = 0; i < size; ++i)
            bytes[i] = char((i * 7919 + size) % 251); // NULs and line feeds among them
        addBundle(name, bytes);
        data[name] = bytes;
        listed += name + "\n";
    }
    zmTestWriteFile(home.sub("state/bundle.sta"), listed);
    zmBundleListLoad();
    logIn("agent-one");
    for (size_t size : sizes) {
        std::string name = "size" + std::to_string(size) + "-Win32_7";
        send('}', nulLines({name, sum(name)}));
        // The reader hands on no empty frame, but waits for it after a whole one.
        std::vector<size_t> want(size / 4095, 4095), got;
        if (size % 4095)
            want.push_back(size % 4095);
        std::string joined, err;
        char cmd = 0;
        ZmSocketSource src(client);
        ASSERT_EQ(zmFrameReadEach(
                      src, &cmd,
                      [&](const char *p, size_t n, std::string *) {
                          got.push_back(n);
                          joined.append(p, n);
                          return 1;
                      },
                      &err),
                  1)
            << name << ": " << err;
        EXPECT_EQ(cmd, 'B') << name;
        EXPECT_EQ(got, want) << name;
        EXPECT_TRUE(joined == data[name]) << name;
    }
    send('X', "");
    // Nothing was left over after the last frame of each.
    ZmGwReply r = request('!', "");
    EXPECT_EQ(r.cmd, 'O');
    EXPECT_EQ(r.payload, "Success");
}
