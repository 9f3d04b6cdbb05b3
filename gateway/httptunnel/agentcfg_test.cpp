#include "gateway/httptunnel/agentcfg.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

#include "common/base64codec.h"
#include "common/crc32.h"
#include "gateway/httptunnel/httpclient.h"
#include "gateway/httptunnel/tunnel_fixture.h"
#include "zm/platform/clock.h"

namespace
{
const std::string kNul(1, '\0');

// The checksum the gateway gives a configuration text.
uint32_t crcOf(const std::string &text)
{
    return zmCrc32Update(0, text.data(), text.size());
}

TEST(CfgRows, LinesAsKeysAndTabFields)
{
    CfgRows rows = cfgTextToRows("cc:1\t\t60\t2\t1000\nxx:a:b\r\nnokey\n::\ncc:\t0\t\t5\t\nca:1\t60");
    EXPECT_EQ(rows["cc"], (std::vector<CfgRow>{{"1", "", "60", "2", "1000"}, {"0", "", "5"}}));
    EXPECT_EQ(rows["xx"], (std::vector<CfgRow>{{"a"}}));
    EXPECT_EQ(rows["ca"], (std::vector<CfgRow>{{"1", "60"}}));
    EXPECT_EQ(rows.count("nokey"), 0u);
    EXPECT_EQ(rows.size(), 3u);
}

// Of a line, only the fields that end within its first 1023 characters make
// its row: a field the limit cuts is no value anybody sent. The lines after
// a long one are read as ever.
TEST(CfgRows, ALongLineGivesTheFieldsOfItsFirst1023Characters)
{
    std::string pairs;
    for (int i = 0; i < 2047; i++)
        pairs += "a\t";
    const std::string exact(1021, 'b');
    struct Case {
        const char *what;
        std::string line;
        std::vector<CfgRow> want;
    } cases[] = {
        {"4096 characters of fields", "K:" + pairs, {CfgRow(511, "a")}},
        {"a field cut by the limit", "K:1\t" + std::string(2000, 'x'), {{"1"}}},
        {"the row's only field cut", "K:" + std::string(5000, 'z') + "\tend", {}},
        {"exactly 1023 characters", "K:" + exact, {{exact}}},
        {"a TAB right after the limit", "K:" + exact + "\tnext", {{exact}}},
        {"a colon right after the limit", "K:" + exact + ":next", {{exact}}},
        {"the key cut", std::string(3000, 'k') + ":1", {}},
    };
    for (const Case &c : cases) {
        CfgRows rows = cfgTextToRows("ca:1\t60\n" + c.line + "\r\ncb:1\t2\n");
        EXPECT_EQ(rows["K"], c.want) << c.what;
        EXPECT_EQ(rows["ca"], (std::vector<CfgRow>{{"1", "60"}})) << c.what;
        EXPECT_EQ(rows["cb"], (std::vector<CfgRow>{{"1", "2"}})) << c.what;
    }
}

TEST(CfgRows, ChecksumsIdsAndTheWireText)
{
    EXPECT_EQ(crcOf("123456789"), 0xCBF43926u);
    EXPECT_EQ(crcOf(""), 0u);
    struct {
        const char *text;
        int32_t want;
    } sums[] = {{"-1", -1}, {"3421780262", INT32_MAX}, {"-9999999999", INT32_MIN}, {"12ab", 12}, {"", 0}};
    for (const auto &c : sums)
        EXPECT_EQ(parseChecksum(c.text), c.want) << c.text;
    for (const char *bad : {"", ".", "..", "a/b", "a\\b", "..x", "x\n"})
        EXPECT_FALSE(cfgClientIdUsable(bad)) << bad;
    for (const char *good : {"C1", "00:1a", "agent.one"})
        EXPECT_EQ(cfgClientIdUsable(good), std::string(good).find(':') == std::string::npos) << good;
    EXPECT_EQ(cfgTextFromWire("cc:1\t2" + kNul + "ca:1" + kNul), "cc:1\t2\nca:1\n");
}

TEST(AgentList, TriplesUntilTheReplyEnds)
{
    struct Case {
        std::string buffer;
        size_t agents;
        int cut;
    } cases[] = {
        {"20260101120000" + kNul + "C1" + kNul + "-5" + kNul + "10.0.0.1" + kNul, 1, 0},
        {"20260101120000" + kNul + "C1" + kNul + "-5" + kNul + "10.0.0.1", 1, 0},
        {"20260101120000" + kNul + "C1" + kNul, 0, 1},
        {"20260101120000" + kNul + "C1" + kNul + "7" + kNul, 0, 2},
        {"20260101120000" + kNul + "C1" + kNul + "7" + kNul + "a" + kNul + "C2", 1, 1},
        {"2026", 0, 0},
        {"", 0, 0},
    };
    for (const Case &c : cases) {
        AgentListReply r = parseAgentList(c.buffer);
        EXPECT_EQ(r.agents.size(), c.agents) << c.buffer;
        EXPECT_EQ(r.cut, c.cut) << c.buffer;
    }
    AgentListReply r = parseAgentList(cases[0].buffer);
    EXPECT_EQ(r.serverTime, "20260101120000");
    EXPECT_EQ(r.agents[0].clientId, "C1");
    EXPECT_EQ(r.agents[0].checksum, "-5");
    EXPECT_EQ(r.agents[0].address, "10.0.0.1");
}

// The cache on a gateway home of its own.
class CacheTest : public TunnelTest
{
protected:
    void SetUp() override
    {
        TunnelTest::SetUp();
        ASSERT_EQ(zmRegSet("HKLM\\SOFTWARE\\Brightfold\\Gateway", "pwd", zmRegValueSz(home_.path())),
                  ZM_ERROR_SUCCESS);
    }
    std::string cfgFile(const std::string &id) const { return home_.sub(std::string("agent_cfg/") + id); }

    ZmTempDir home_;
};

TEST_F(CacheTest, StoredTextReadsBackWithTheSameChecksum)
{
    AgentConfigCache cache;
    const std::string text = "cc:1\t\t60\t2\t1000\nca:1\t" + std::string(3000, '6') + "\n";
    ASSERT_TRUE(cache.storeCfg("C1", "V1", "10.1.1.1", text));
    EXPECT_EQ(zmTestReadFile(cfgFile("C1")),
              "cc:1\t\t60\t2\t1000\r\nca:1\t" + std::string(3000, '6') + "\r\n");
    AgentCfgEntry e = cache.getEntry("C1");
    EXPECT_EQ(e.varId, "V1");
    EXPECT_EQ(e.address, "10.1.1.1");
    // The long field is past the line's first 1023 characters: not in the
    // row, yet kept in the file and covered by its checksum.
    EXPECT_EQ(e.rows("ca"), (std::vector<CfgRow>{{"1"}}));

    AgentConfigCache again;
    uint32_t crc = 0;
    ASSERT_TRUE(again.loadCachedCfg("C1", "10.1.1.2", "V2", &crc));
    EXPECT_EQ(crc, crcOf(text.substr(0, text.size() - 1)));
    EXPECT_EQ(again.getEntry("C1").rows("cc"), e.rows("cc"));
    EXPECT_EQ(again.getEntry("C1").address, "10.1.1.2");
    EXPECT_EQ(again.clientIds(), std::vector<std::string>{"C1"});
    EXPECT_FALSE(again.loadCachedCfg("C2", "", "V2", &crc));
    EXPECT_EQ(again.getEntry("C2").varId, "");

    for (const char *bad : {"../x", "", ".."}) {
        EXPECT_FALSE(cache.storeCfg(bad, "V1", "", text)) << bad;
        EXPECT_FALSE(cache.loadCachedCfg(bad, "", "V1", &crc)) << bad;
    }
    EXPECT_EQ(zmTestReadFile(home_.sub("x")), "");
    EXPECT_EQ(cache.clientIds(), std::vector<std::string>{"C1"});
}

// Two workers store one agent's configuration at once while a reader reads
// the file: every read finds one whole text, never an empty, cut or mixed one.
TEST_F(CacheTest, StoresAtOnceLeaveOneWholeTextForEveryReader)
{
    AgentConfigCache cache;
    std::string a, b;
    for (int i = 0; i < 2000; i++) {
        a += "cc:1\t\t60\t2\t" + std::to_string(i) + "\n";
        b += "ca:1\t" + std::to_string(i) + "\n";
    }
    auto stored = [](const std::string &text) {
        std::string out;
        for (char c : text)
            out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    };
    const std::string fileA = stored(a), fileB = stored(b);
    ASSERT_TRUE(cache.storeCfg("cid1", "V1", "", a));
    std::atomic<bool> done{false};
    std::atomic<int> bad{0}, reads{0};
    std::thread reader([&] {
        while (!done) {
            std::string now = zmTestReadFile(cfgFile("cid1"));
            if (now != fileA && now != fileB)
                bad++;
            reads++;
        }
    });
    auto writer = [&](const std::string &text) {
        for (int i = 0; i < 200; i++)
            cache.storeCfg("cid1", "V1", "", text);
    };
    std::thread one(writer, a), two(writer, b);
    one.join();
    two.join();
    done = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0) << "of " << reads.load() << " reads";
    for (const auto &e : std::filesystem::directory_iterator(home_.sub("agent_cfg")))
        EXPECT_EQ(e.path().filename(), "cid1") << "no temporary file is left";
}

// A store stuck on its file (its temporary file a FIFO nobody reads) holds
// no store of another agent; a second store of the same agent waits for it,
// and the file and the entry end with the later text.
TEST_F(CacheTest, AStoreStuckOnItsFileHoldsOnlyTheStoresOfItsOwnAgent)
{
    AgentConfigCache cache;
    ASSERT_TRUE(cache.storeCfg("CIDA", "V1", "", "ca:1\t1\n"));
    const std::string fifo = cfgFile("CIDA") + ".tmp" + std::to_string(getpid());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread stuck([&] { cache.storeCfg("CIDA", "V1", "", "ca:1\t2\n"); });
    ASSERT_TRUE(zmTestEventually([&] {
        return cache.getEntry("CIDA").rows("ca") == std::vector<CfgRow>{{"1", "2"}};
    }));
    std::atomic<bool> laterDone{false}, otherDone{false};
    std::thread later([&] {
        cache.storeCfg("CIDA", "V1", "", "ca:1\t3\n");
        laterDone = true;
    });
    std::thread other([&] {
        cache.storeCfg("CIDB", "V1", "", "ca:1\t9\n");
        otherDone = true;
    });
    EXPECT_TRUE(zmTestEventually([&] { return otherDone.load(); }, 3000)) << "the other agent's store waited";
    EXPECT_FALSE(laterDone.load()) << "the same agent's store went past the stuck one";
    // The stuck store goes on once its FIFO is read.
    std::string drained;
    {
        std::ifstream reader(fifo, std::ios::binary);
        drained.assign(std::istreambuf_iterator<char>(reader), std::istreambuf_iterator<char>());
    }
    stuck.join();
    later.join();
    other.join();
    EXPECT_EQ(drained, "ca:1\t2\r\n");
    EXPECT_EQ(zmTestReadFile(cfgFile("CIDA")), "ca:1\t3\r\n");
    EXPECT_EQ(cache.getEntry("CIDA").rows("ca"), (std::vector<CfgRow>{{"1", "3"}}));
    EXPECT_EQ(zmTestReadFile(cfgFile("CIDB")), "ca:1\t9\r\n");
}

// --- the '#' exchange against the servlet --------------------------------

// A tunnel body of reply packets (plain payloads), in one line each.
std::string tunnelBody(const std::vector<std::pair<char, std::string>> &packets)
{
    std::string out;
    Base64 codec;
    for (const auto &[command, plain] : packets) {
        std::string wire = plain;
        zmWireScramble(wire.data(), wire.size());
        out += (out.empty() ? "" : "&") + std::string(1, command) + "&" + std::to_string(wire.size() / 256) +
               "&" + std::to_string(wire.size() % 256) + "&" + codec.encode(wire.data(), wire.size(), false);
    }
    return out;
}

// A reply text as chained packets: full ones, then the rest (an empty one
// after an exact multiple).
std::string replyBody(char command, const std::string &text)
{
    std::vector<std::pair<char, std::string>> packets;
    size_t at = 0;
    for (; text.size() - at >= ZM_PACKET_MAX; at += ZM_PACKET_MAX)
        packets.push_back({command, text.substr(at, ZM_PACKET_MAX)});
    packets.push_back({command, text.substr(at)});
    return tunnelBody(packets);
}

std::string agentList(const std::string &stamp, const std::vector<AgentListItem> &agents)
{
    std::string out = stamp + kNul;
    for (const AgentListItem &a : agents)
        out += a.clientId + kNul + a.checksum + kNul + a.address + kNul;
    return out;
}

class ExchangeTest : public CacheTest
{
protected:
    static constexpr time_t kNow = 1767268800; // 2026-01-01 12:00:00 UTC

    void TearDown() override
    {
        zmPlatClockOnSleep(nullptr);
        zmPlatClockReal();
        CacheTest::TearDown();
    }
    // A servlet of this test with its scripted replies; the exchange run on it.
    static void start(ZmServletPeer &peer, const std::vector<std::string> &scripts)
    {
        std::vector<std::string> args;
        for (const std::string &s : scripts)
            args.insert(args.end(), {"--script", s});
        ASSERT_TRUE(peer.start(args));
    }
    void run(const std::vector<std::string> &scripts)
    {
        start(peer_, scripts);
        exchangeWith(peer_);
    }
    void exchangeWith(ZmServletPeer &peer)
    {
        zmPlatClockFake(kNow);
        zmPlatClockOnSleep([this](int64_t ms) { sleeps_.push_back(ms); });
        GatewayConfig config = configFor(peer.url());
        config.gatewayId = "GW7";
        config.varId = "VAR9";
        HttpClient listener(config);
        cache_.emplace(listener, [this](int64_t offset) { offset_ = offset; });
    }
    std::vector<std::string> commands() const { return commandsOf(peer_); }
    static std::vector<std::string> commandsOf(const ZmServletPeer &peer)
    {
        std::vector<std::string> out;
        for (auto &r : peer.requests())
            out.push_back(r.at("cmd") + ":" + r.at("text"));
        return out;
    }
    static std::string localStampOf(time_t t)
    {
        struct tm tm {
        };
        localtime_r(&t, &tm);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
        return buf;
    }

    ZmServletPeer peer_;
    std::optional<AgentConfigCache> cache_;
    std::optional<int64_t> offset_;
    std::vector<int64_t> sleeps_;
};

TEST_F(ExchangeTest, AnUncachedAgentIsFetchedStoredAndTheClockOffsetTaken)
{
    const std::string cfg = "cc:1\t\t60\t2\t1000" + kNul + "ca:1\t60" + kNul;
    run({"cmd:# body " + replyBody('B', agentList(localStampOf(kNow - 90),
                                                  {{"../up", "1", "x"}, {"C1", "123", "10.0.0.5"}})),
         "cmd:B body " + replyBody('B', cfg)});
    EXPECT_EQ(commands(), (std::vector<std::string>{"#:GW7" + kNul + "VAR9", "B:C1"}));
    EXPECT_EQ(zmTestReadFile(cfgFile("C1")), "cc:1\t\t60\t2\t1000\r\nca:1\t60\r\n");
    AgentCfgEntry e = cache_->getEntry("C1");
    EXPECT_EQ(e.varId, "VAR9");
    EXPECT_EQ(e.address, "10.0.0.5");
    EXPECT_EQ(e.rows("cc"), (std::vector<CfgRow>{{"1", "", "60", "2", "1000"}}));
    EXPECT_EQ(offset_, 90);
    EXPECT_EQ(logCount("Client id \"../up\" cannot name a cache file, skipped"), 1u);
    EXPECT_EQ(logCount("Server time got:"), 1u);
    EXPECT_TRUE(sleeps_.empty());
    // The second request rode on the session the first reply opened.
    auto requests = peer_.requests();
    EXPECT_EQ(requests[0].at("channel"), "sessid");
    EXPECT_EQ(requests[1].at("channel"), requests[0].at("session"));
}

TEST_F(ExchangeTest, ACurrentCacheFileIsUsedWithoutARequestWithOrWithoutAFinalLineFeed)
{
    const std::string body = "cc:1\t\t60\t2\t1000\r\nca:1\t60";
    const std::string sum = std::to_string(static_cast<int32_t>(crcOf("cc:1\t\t60\t2\t1000\nca:1\t60")));
    zmTestWriteFile(cfgFile("C1"), body);
    zmTestWriteFile(cfgFile("C2"), body + "\r\n");
    // C3's file is stale: only C3 is asked for.
    zmTestWriteFile(cfgFile("C3"), body + "\r\nxx:1\r\n");
    run({"cmd:# body " + replyBody('B', agentList(localStampOf(kNow),
                                                  {{"C1", sum, "a1"}, {"C2", sum, "a2"}, {"C3", sum, "a3"}})),
         "cmd:B body " + replyBody('B', "cd:1\n")});
    EXPECT_EQ(commands(), (std::vector<std::string>{"#:GW7" + kNul + "VAR9", "B:C3"}));
    EXPECT_EQ(logCount("Cached file is current for clientid:"), 2u);
    EXPECT_EQ(cache_->getEntry("C2").rows("ca"), (std::vector<CfgRow>{{"1", "60"}}));
    EXPECT_EQ(cache_->getEntry("C2").address, "a2");
    EXPECT_EQ(cache_->getEntry("C3").rows("cd"), (std::vector<CfgRow>{{"1"}}));
}

TEST_F(ExchangeTest, AReplyCutInsideATripleEndsTheList)
{
    run({"cmd:# body " + replyBody('B', agentList(localStampOf(kNow), {{"C1", "1", "a1"}}) + "C2" + kNul),
         "cmd:B body " + replyBody('B', "cd:1\n")});
    EXPECT_EQ(commands(), (std::vector<std::string>{"#:GW7" + kNul + "VAR9", "B:C1"}));
    EXPECT_EQ(logCount("buffer stops after clientid"), 1u);
    EXPECT_EQ(cache_->clientIds(), std::vector<std::string>{"C1"});
}

TEST_F(ExchangeTest, AReplyOfTwoFullFramesEndsWithAnEmptyOne)
{
    std::string list = agentList(localStampOf(kNow), {{"C1", "1", ""}});
    const std::string address(2 * ZM_PACKET_MAX + 1 - list.size(), 'h');
    list = agentList(localStampOf(kNow), {{"C1", "1", address}});
    list.pop_back(); // the last field ends with the reply
    ASSERT_EQ(list.size(), 2 * ZM_PACKET_MAX);
    run({"cmd:# body " + replyBody('B', list), "cmd:B body " + replyBody('B', "cd:1\n")});
    EXPECT_EQ(logCount("buffer size 8190"), 1u);
    EXPECT_EQ(cache_->getEntry("C1").address, address);
}

// The list is asked for every 2 s until it comes; then each agent whose
// configuration does not come is skipped alone: one the server refuses, one
// whose answer trickles its head past the time-out. The agent after them
// gets its own in the same pass.
TEST_F(ExchangeTest, TheListIsAskedForEveryTwoSecondsAndEachAgentThatFailsIsSkippedAlone)
{
    zmWinHttpSetDefaultTimeouts(0, 5000, 5000, 500);
    run({"cmd:# status 500 x2",
         "cmd:# body " + replyBody('B', agentList("2026xx01000000",
                                                  {{"C1", "1", "a"}, {"C2", "2", "b"}, {"C3", "3", "c"}})),
         "text:C1 body " + replyBody('E', "no such agent"), "text:C2 trickle 0.1",
         "text:C3 body " + replyBody('B', "cd:3\n")});
    EXPECT_EQ(commands(), (std::vector<std::string>{"#:GW7" + kNul + "VAR9", "#:GW7" + kNul + "VAR9",
                                                    "#:GW7" + kNul + "VAR9", "B:C1", "B:C2", "B:C3"}));
    EXPECT_EQ(sleeps_, (std::vector<int64_t>{2000, 2000}));
    EXPECT_EQ(logCount("Unknown error reading response to # packet from server"), 2u);
    EXPECT_EQ(logCount("Error retreiving date, mtime reported bad date for 2026xx01000000"), 1u);
    EXPECT_EQ(logCount("Error packet received for client C1\nno such agent client will be skipped"), 1u);
    EXPECT_EQ(logCount("Error receiving configuration for client C2"), 1u);
    EXPECT_EQ(logCount("Cfg for client C2 refused: no answer came, skipped; asked for again in 60 s"), 1u);
    EXPECT_EQ(cache_->clientIds(), std::vector<std::string>{"C3"});
    EXPECT_FALSE(offset_.has_value());
}

TEST_F(ExchangeTest, AServerTimeOfThirteenCharactersOrFewerIsNotTaken)
{
    run({"cmd:# body " + replyBody('B', agentList("2026", {}))});
    EXPECT_EQ(logCount("Server time not in correct format from packet #"), 1u);
    EXPECT_FALSE(offset_.has_value());
}

// A servlet whose '#' lists CIDBIG, with a configuration over the message
// cap, and then CIDSMALL, with one row; the files it answers 'B' with.
class RefusalTest : public ExchangeTest
{
protected:
    void SetUp() override
    {
        ExchangeTest::SetUp();
        std::string rows;
        while (rows.size() <= ZM_MESSAGE_MAX + (512u << 10))
            rows += "cc:0\t10.0.0.1\t60\t2\t1000\n";
        zmTestWriteFile(big(), rows);
        zmTestWriteFile(files_.sub("small"), "ca:1\t60\n");
    }
    void serve(const std::vector<std::string> &scripts = {})
    {
        ASSERT_TRUE(peer_.start(servletArgs(scripts)));
    }
    std::vector<std::string> servletArgs(const std::vector<std::string> &scripts) const
    {
        std::vector<std::string> args = {
            "--script",
            "cmd:# body " +
                replyBody('B', agentList(localStampOf(kNow), {{"CIDBIG", "1", "a"}, {"CIDSMALL", "2", "b"}})),
            "--config",
            "CIDBIG=" + big(),
            "--config",
            "CIDSMALL=" + files_.sub("small")};
        for (const std::string &s : scripts)
            args.insert(args.end(), {"--script", s});
        return args;
    }
    std::string big() const { return files_.sub("big"); }
    // The exchange, every sleep of the platform clock handed to onSleep.
    void exchange(std::function<void(int64_t)> onSleep)
    {
        zmPlatClockFake(kNow);
        zmPlatClockOnSleep(std::move(onSleep));
        GatewayConfig config = configFor(peer_.url());
        config.gatewayId = "GW7";
        config.varId = "VAR9";
        HttpClient listener(config);
        cache_.emplace(listener, nullptr);
    }
    // CIDBIG is skipped for the pass with the line, CIDSMALL gets its own and
    // the exchange completes, with no repeat. Were it to repeat, the big one
    // would fit the next time: the exchange ends either way.
    void expectSkippedForThePass(const std::string &line)
    {
        exchange([&](int64_t ms) {
            sleeps_.push_back(ms);
            zmTestWriteFile(big(), "cd:1\n");
        });
        EXPECT_EQ(commands(), (std::vector<std::string>{"#:GW7" + kNul + "VAR9", "B:CIDBIG", "B:CIDSMALL"}));
        EXPECT_TRUE(sleeps_.empty());
        EXPECT_EQ(zmTestReadFile(cfgFile("CIDSMALL")), "ca:1\t60\r\n");
        EXPECT_EQ(cache_->getEntry("CIDBIG").varId, "");
        EXPECT_FALSE(std::filesystem::exists(cfgFile("CIDBIG")));
        EXPECT_EQ(logCount(line), 1u);
    }

    ZmTempDir files_;
};

// A configuration over the cap is refused and skipped for the pass, as an
// 'E' reply is.
TEST_F(RefusalTest, AConfigurationOverTheCapIsSkippedForThePass)
{
    serve();
    expectSkippedForThePass(
        "Cfg for client CIDBIG refused: more than 16777216 bytes, skipped; asked for again in 60 s");
}

// So is one the server answers with an error page: the server spoke for that
// agent alone.
TEST_F(RefusalTest, AConfigurationAnsweredWithAnErrorPageIsSkippedForThePass)
{
    serve({"cmd:B status 500"});
    expectSkippedForThePass("Cfg for client CIDBIG unreadable, skipped; asked for again in 60 s");
}

// So is one whose answer does not begin within the time-out (500 ms here):
// the server holds that agent's request alone. The next agent is asked for
// on a connection of its own, which a late answer (800 ms) never reaches: it
// would be CIDBIG's configuration, far over the cap, taken for CIDSMALL's.
TEST_F(RefusalTest, AConfigurationWhoseAnswerNeverComesIsSkippedForThePass)
{
    zmWinHttpSetDefaultTimeouts(0, 5000, 5000, 500);
    serve({"text:CIDBIG stall"});
    expectSkippedForThePass(
        "Cfg for client CIDBIG refused: no answer came, skipped; asked for again in 60 s");
}

TEST_F(RefusalTest, ALateAnswerIsTakenForNoOtherAgent)
{
    zmWinHttpSetDefaultTimeouts(0, 5000, 5000, 500);
    serve({"text:CIDBIG stall 0.8"});
    expectSkippedForThePass(
        "Cfg for client CIDBIG refused: no answer came, skipped; asked for again in 60 s");
}

// A server gone mid-list (it ends on CIDBIG's request) is no refusal of any
// agent: the requests cannot go, the whole exchange is repeated every 2 s
// until the server is back, and each agent is fetched then.
TEST_F(RefusalTest, AServerGoneMidListRepeatsTheWholeExchange)
{
    zmTestWriteFile(big(), "cd:1\n");
    serve({"text:CIDBIG exit"});
    ZmServletPeer back;
    std::vector<std::string> args = servletArgs({});
    args.insert(args.end(), {"--port", std::to_string(peer_.port())});
    exchange([&](int64_t ms) {
        sleeps_.push_back(ms);
        if (sleeps_.size() == 2) {
            ASSERT_TRUE(back.start(args));
        }
    });
    EXPECT_EQ(commands(), (std::vector<std::string>{"#:GW7" + kNul + "VAR9", "B:CIDBIG"}));
    EXPECT_EQ(commandsOf(back),
              (std::vector<std::string>{"#:GW7" + kNul + "VAR9", "B:CIDBIG", "B:CIDSMALL"}));
    EXPECT_EQ(sleeps_, (std::vector<int64_t>{2000, 2000}));
    EXPECT_EQ(logCount("Error on send of #packet to server"), 1u);
    EXPECT_EQ(logCount("refused"), 0u);
    EXPECT_EQ(zmTestReadFile(cfgFile("CIDBIG")), "cd:1\r\n");
    EXPECT_EQ(zmTestReadFile(cfgFile("CIDSMALL")), "ca:1\t60\r\n");
}

// An answer whose head announces more than a configuration within the cap
// can fill on the wire is refused at its head, whatever follows it (here a
// short configuration, then silence), with the line of one found too long.
TEST_F(RefusalTest, AnAnswerAnnouncedOverTheCapIsRefusedAtItsHead)
{
    zmTestWriteFile(big(), "cd:1\n");
    serve({"text:CIDBIG announce 33554432"});
    expectSkippedForThePass(
        "Cfg for client CIDBIG refused: more than 16777216 bytes, skipped; asked for again in 60 s");
}

// A configuration of the cap itself, in the servlet's lines of 76 Base64
// characters with CR LF between them, is read as it comes.
TEST_F(RefusalTest, AConfigurationOfTheCapIsTakenWhateverItsLengthOnTheWire)
{
    std::string rows = zmTestReadFile(big());
    rows.resize(ZM_MESSAGE_MAX);
    zmTestWriteFile(big(), rows);
    serve();
    exchange([&](int64_t ms) { sleeps_.push_back(ms); });
    EXPECT_EQ(commands(), (std::vector<std::string>{"#:GW7" + kNul + "VAR9", "B:CIDBIG", "B:CIDSMALL"}));
    EXPECT_EQ(cache_->getEntry("CIDBIG").varId, "VAR9");
    EXPECT_TRUE(sleeps_.empty());
    const auto lineFeeds = static_cast<uintmax_t>(std::count(rows.begin(), rows.end(), '\n'));
    EXPECT_EQ(std::filesystem::file_size(cfgFile("CIDBIG")), ZM_MESSAGE_MAX + lineFeeds);
    EXPECT_EQ(logCount("refused"), 0u);
}

// The refused configuration is asked for again a minute later, then after a
// wait that doubles while it stays refused; once it fits it is stored, the
// hook hears of it, and no request follows.
TEST_F(RefusalTest, ARefusedConfigurationIsAskedForAgainAfterAGrowingWait)
{
    std::mutex lock;
    std::vector<int64_t> waits;
    std::vector<std::string> stored;
    serve();
    exchange([&](int64_t ms) {
        std::lock_guard<std::mutex> hold(lock);
        waits.push_back(ms);
        if (waits.size() == 2)
            zmTestWriteFile(big(), "cd:1\n");
    });
    cache_->retryRefused([&](const std::string &id) {
        std::lock_guard<std::mutex> hold(lock);
        stored.push_back(id);
    });
    EXPECT_TRUE(zmTestEventually(
        [&] {
            std::lock_guard<std::mutex> hold(lock);
            return !stored.empty();
        },
        60000));
    cache_->stopRetries();
    EXPECT_EQ(waits, (std::vector<int64_t>{60000, 120000}));
    EXPECT_EQ(stored, std::vector<std::string>{"CIDBIG"});
    EXPECT_EQ(zmTestReadFile(cfgFile("CIDBIG")), "cd:1\r\n");
    EXPECT_EQ(cache_->getEntry("CIDBIG").varId, "VAR9");
    EXPECT_EQ(commands(), (std::vector<std::string>{"#:GW7" + kNul + "VAR9", "B:CIDBIG", "B:CIDSMALL",
                                                    "B:CIDBIG", "B:CIDBIG"}));
    EXPECT_EQ(logCount("Cfg for client CIDBIG not taken again, asked for again in 120 s"), 1u);
    EXPECT_EQ(logCount("Cfg for client CIDBIG taken on a later request"), 1u);
}

TEST_F(ExchangeTest, ARedirectMovesTheNextRequestToTheNewServer)
{
    ZmServletPeer moved;
    start(moved, {"cmd:# body " + replyBody('B', agentList(localStampOf(kNow), {}))});
    start(peer_, {"cmd:# redirect " + moved.url()});
    exchangeWith(peer_);
    EXPECT_EQ(commands(), std::vector<std::string>{"#:GW7" + kNul + "VAR9"});
    EXPECT_EQ(commandsOf(moved), std::vector<std::string>{"#:GW7" + kNul + "VAR9"});
    EXPECT_EQ(logCount("redirect received"), 1u);
    EXPECT_TRUE(sleeps_.empty());
}
} // namespace
