#include "agent/netcheck/snmp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/snmppeer_fixture.h"
#include "zm/platform/registry.h"

using namespace zmsnmptest;

namespace
{

const std::string kRoot = kTableRoot;

// A version-2c record (made and its session built) for a peer on the port.
zmSnmpPsc *v2cAt(int port, int tenths, unsigned retries)
{
    zmSnmpPsc *psc = nullptr;
    EXPECT_EQ(zmSnmpInitializePSC(&psc, "127.0.0.1", kCommunity, "2c", tenths, tenths, retries, 30, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  static_cast<unsigned>(port)),
              1);
    EXPECT_EQ(zmSnmpInitializeSession(psc), 1);
    return psc;
}

// The library's log goes to the current folder: a folder of the test's.
class InTempFolder
{
public:
    InTempFolder() : saved_(getcwd(nullptr, 0))
    {
        if (chdir(dir_.path().c_str()) != 0)
            std::perror("chdir");
        zmSnmpInit();
    }
    ~InTempFolder()
    {
        if (saved_ && chdir(saved_) != 0)
            std::perror("chdir");
        free(saved_);
    }

private:
    ZmTempDir dir_;
    char *saved_;
};

// A session of the table below, made the way the virtual agents make theirs.
struct SessionCase {
    const char *name;
    const char *version;
    const char *community;
    const char *user, *auth, *priv, *authPass, *privPass, *level;
    bool des; // needs DES privacy
};

const SessionCase kSessions[] = {
    {"v1", "1", kCommunity, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false},
    {"v2c", "2c", kCommunity, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false},
    {"v3 authNoPriv MD5", "3", nullptr, kMd5User, "MD5", nullptr, kMd5Pass, nullptr, "authNoPriv", false},
    {"v3 authPriv SHA DES", "3", nullptr, kShaUser, "SHA", "DES", kShaPass, kDesPass, "authPriv", true},
};

// The snmpd of every test of this file, with a table the tests read.
class SnmpClient : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        folder_ = new InTempFolder();
        peer_ = new ZmSnmpPeer();
        peer_->setTable({
            {kRoot + ".1.1", "string", "alpha"},
            {kRoot + ".1.2", "string", "12 34 56"},
            {kRoot + ".1.3", "octet", "00 41 42 43"},
            {kRoot + ".1.4", "octet", "41 42 43"},
            {kRoot + ".1.5", "integer", "7"},
            {kRoot + ".2.1", "string", "beta"},
            {kRoot + ".2.2", "string", "gamma"},
            {kRoot + ".2.3", "string", "delta"},
        });
        ASSERT_GT(peer_->start(), 0) << peer_->errors();
    }
    static void TearDownTestSuite()
    {
        delete peer_;
        peer_ = nullptr;
        delete folder_;
        folder_ = nullptr;
    }

    void TearDown() override { zmSnmpPscFree(&psc); }

    // A record for the peer; tenths: time-out of GET and walk.
    zmSnmpPsc *make(const SessionCase &c, int tenths = 10, int perRequest = 30,
                    const char *community = nullptr, const char *authPass = nullptr)
    {
        EXPECT_EQ(zmSnmpInitializePSC(&psc, "127.0.0.1", community ? community : c.community, c.version,
                                      tenths, tenths, 1, perRequest, c.user, c.auth, c.priv,
                                      authPass ? authPass : c.authPass, c.privPass, c.level, nullptr,
                                      static_cast<unsigned>(peer_->port())),
                  1);
        return psc;
    }

    bool skipDes(const SessionCase &c) const { return c.des && !peer_->desWorks(); }

    static zmSnmpOidList listOf(const std::vector<std::string> &oids)
    {
        zmSnmpOidList l;
        for (const std::string &o : oids)
            zmSnmpAddOidToList(&l, o, "", 0, 0, 0);
        return l;
    }

    static ZmSnmpPeer *peer_;
    static InTempFolder *folder_;
    zmSnmpPsc *psc = nullptr;
};
ZmSnmpPeer *SnmpClient::peer_ = nullptr;
InTempFolder *SnmpClient::folder_ = nullptr;

TEST_F(SnmpClient, GetInEveryVersion)
{
    for (const SessionCase &c : kSessions) {
        SCOPED_TRACE(c.name);
        if (skipDes(c)) {
            std::printf("DES privacy is not available with this net-snmp and OpenSSL: '%s' skipped\n",
                        c.name);
            continue;
        }
        ASSERT_EQ(zmSnmpInitializeSession(make(c)), 1);
        zmSnmpOidList l = listOf({kSysName, ".1.3.6.1.2.1.1.99.0", kRoot + ".1.2", kRoot + ".1.3",
                                  kRoot + ".1.4", kRoot + ".1.5", "1.3.6.1.2.1.1.5.0"});
        std::string err;
        EXPECT_EQ(zmSnmpGet(psc, &l, &err), ZM_SNMP_OK);
        struct Want {
            const char *value;
            int error;
        } want[] = {{kSysNameValue, 0}, {"", 1}, {"12 34 56", 0}, {"ABC", 0}, {"ABC", 0}, {"7", 0}, {"", 1}};
        ASSERT_EQ(l.size(), std::size(want));
        for (size_t i = 0; i < l.size(); ++i) {
            SCOPED_TRACE(l[i].oid);
            EXPECT_EQ(l[i].value, want[i].value);
            EXPECT_EQ(l[i].error, want[i].error);
            EXPECT_EQ(l[i].done, 1);
        }
        EXPECT_GT(l[0].time, 0);
        // Version 1 names the unknown OID with noSuchName; the others answer
        // it with an exception value and no error status.
        if (std::string(c.version) == "1")
            EXPECT_NE(err.find("noSuchName"), std::string::npos) << err;
        else
            EXPECT_EQ(err, "");
    }
}

TEST_F(SnmpClient, GetOfAListWithNothingOpenSendsNothing)
{
    ASSERT_EQ(zmSnmpInitializeSession(make(kSessions[1])), 1);
    zmSnmpOidList l;
    zmSnmpAddOidToList(&l, kSysName, "kept", 5, 0, 1);
    int before = peer_->requests();
    std::string err = "untouched";
    EXPECT_EQ(zmSnmpGet(psc, &l, &err), ZM_SNMP_FAILED);
    EXPECT_EQ(l[0].value, "kept");
    EXPECT_EQ(err, "untouched");
    EXPECT_EQ(peer_->requests(), before);
}

TEST_F(SnmpClient, GetStopsAtAnOidThatDoesNotParse)
{
    ASSERT_EQ(zmSnmpInitializeSession(make(kSessions[1])), 1);
    zmSnmpOidList l = listOf({kSysName, ".1.3.x.6"});
    std::string err;
    EXPECT_EQ(zmSnmpGet(psc, &l, &err), ZM_SNMP_FAILED);
    EXPECT_EQ(l[0].done, 0);
}

TEST_F(SnmpClient, WalkInEveryVersion)
{
    for (const SessionCase &c : kSessions) {
        SCOPED_TRACE(c.name);
        if (skipDes(c))
            continue;
        ASSERT_EQ(zmSnmpInitializeSession(make(c)), 1);
        zmSnmpOidList l;
        std::string err;
        EXPECT_EQ(zmSnmpWalk(psc, &l, kRoot + ".2", &err), ZM_SNMP_OK);
        ASSERT_EQ(l.size(), 3u);
        EXPECT_EQ(l[0].oid, kRoot + ".2.1");
        EXPECT_EQ(l[2].value, "delta");
        EXPECT_EQ(l[2].done, 1);

        // A walk does not decode hex strings.
        l.clear();
        EXPECT_EQ(zmSnmpWalk(psc, &l, kRoot + ".1", &err), ZM_SNMP_OK);
        ASSERT_EQ(l.size(), 5u);
        EXPECT_EQ(l[1].value, "12 34 56");
        EXPECT_EQ(l[2].value.rfind("00 41 42 43", 0), 0u) << l[2].value;

        // Nothing below a readable root: the root itself.
        l.clear();
        EXPECT_EQ(zmSnmpWalk(psc, &l, kSysName, &err), ZM_SNMP_OK);
        ASSERT_EQ(l.size(), 1u);
        EXPECT_EQ(l[0].oid, kSysName);
        EXPECT_EQ(l[0].value, kSysNameValue);
        EXPECT_EQ(err, "No data found.\n");

        // Nothing below a root that is no variable either.
        l.clear();
        EXPECT_EQ(zmSnmpWalk(psc, &l, kRoot + ".9", &err), ZM_SNMP_FAILED);
        EXPECT_TRUE(l.empty());
    }
}

TEST_F(SnmpClient, WalkPastTheEndOfTheViewInEachVersionText)
{
    // The limited community sees only the table: past its end version 1 says
    // noSuchName, version 2c (also written "2") endOfMibView, which is no
    // entry. Any other text is a version-1 session without the community,
    // which snmpd ignores.
    struct {
        const char *version;
        int result;
        size_t entries;
    } cases[] = {{"1", ZM_SNMP_NO_SUCH_NAME, 3},
                 {"2", ZM_SNMP_OK, 3},
                 {"2c", ZM_SNMP_OK, 3},
                 {"x", ZM_SNMP_TIMEOUT, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.version);
        SessionCase s = kSessions[1];
        s.version = c.version;
        ASSERT_EQ(zmSnmpInitializeSession(make(s, 10, 30, kLimited)), 1);
        zmSnmpOidList l;
        std::string err;
        EXPECT_EQ(zmSnmpWalk(psc, &l, kRoot + ".2", &err), c.result);
        ASSERT_EQ(l.size(), c.entries);
        if (c.entries) {
            EXPECT_EQ(l.back().value, "delta");
        }
    }
}

TEST_F(SnmpClient, WalkOfAnOidThatDoesNotParseFails)
{
    ASSERT_EQ(zmSnmpInitializeSession(make(kSessions[1])), 1);
    zmSnmpOidList l;
    std::string err;
    EXPECT_EQ(zmSnmpWalk(psc, &l, "not an oid", &err), ZM_SNMP_FAILED);
    EXPECT_TRUE(l.empty());
}

TEST_F(SnmpClient, AWrongCommunityTimesOut)
{
    // snmpd does not answer a community it does not know.
    for (const SessionCase &c : {kSessions[0], kSessions[1]}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(zmSnmpInitializeSession(make(c, 2, 30, "not-the-community")), 1);
        zmSnmpOidList l = listOf({kSysName});
        std::string err;
        EXPECT_EQ(zmSnmpGet(psc, &l, &err), ZM_SNMP_TIMEOUT);
        EXPECT_EQ(l[0].done, 0);
        zmSnmpOidList w;
        EXPECT_EQ(zmSnmpWalk(psc, &w, kRoot, &err), ZM_SNMP_TIMEOUT);
        EXPECT_TRUE(w.empty());
    }
}

TEST_F(SnmpClient, SessionSettings)
{
    struct {
        const char *name, *version, *auth, *priv, *authPass, *level;
        int ok;
    } cases[] = {
        {"2c", "2c", nullptr, nullptr, nullptr, nullptr, 1},
        {"no version is 1", nullptr, nullptr, nullptr, nullptr, nullptr, 1},
        {"any other text is 1", "7", nullptr, nullptr, nullptr, nullptr, 1},
        {"3 without security", "3", nullptr, nullptr, nullptr, "noAuthNoPriv", 1},
        {"unknown auth protocol", "3", "SHA-256", nullptr, "long enough phrase", "authNoPriv", 0},
        {"auth protocol case counts", "3", "md5", nullptr, "long enough phrase", "authNoPriv", 0},
        {"authPriv without DES", "3", "SHA", "AES", "long enough phrase", "authPriv", 0},
        {"pass phrase too short for a key", "3", "MD5", nullptr, "short", "authNoPriv", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(zmSnmpInitializePSC(&psc, "127.0.0.1", kCommunity, c.version, 5, 5, 1, 30, "user", c.auth,
                                      c.priv, c.authPass, c.authPass, c.level, nullptr, 161),
                  1);
        EXPECT_EQ(zmSnmpInitializeSession(psc), c.ok);
    }
    EXPECT_EQ(zmSnmpInitializeSession(nullptr), 0);
}

TEST_F(SnmpClient, RecordsAndLists)
{
    ASSERT_EQ(zmSnmpInitializePSC(&psc, "h", "c", "2c", 1, 2, 3, 99, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, 1161),
              1);
    EXPECT_EQ(psc->perRequestMax, ZM_SNMP_PER_REQUEST_MAX);
    EXPECT_EQ(psc->walkTimeout, 2);
    EXPECT_EQ(psc->securityName, "");
    // A second call replaces the record the pointer holds.
    ASSERT_EQ(zmSnmpInitializePSC(&psc, "h2", nullptr, nullptr, 1, 1, 1, 10, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, 161),
              1);
    EXPECT_EQ(psc->host, "h2");
    zmSnmpPscFree(&psc);
    EXPECT_EQ(psc, nullptr);
    zmSnmpPscFree(&psc);

    zmSnmpOidList l;
    EXPECT_EQ(zmSnmpAddOidToList(&l, ".1.2", "a", 1, 0, 0), 1);
    EXPECT_EQ(zmSnmpAddOidToList(&l, ".1.2", "b", 2, 1, 1), 1);
    // An OID longer than its field is refused, never cut into another.
    EXPECT_EQ(zmSnmpAddOidToList(&l, "." + std::string(ZM_SNMP_OID_MAX, '1'), "", 0, 0, 0), 0);
    EXPECT_EQ(zmSnmpAddOidToList(&l, "." + std::string(ZM_SNMP_OID_MAX - 1, '1'), "", 0, 0, 0), 1);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].value, "a");
    EXPECT_EQ(l[1].oid.size(), ZM_SNMP_OID_MAX);
    zmSnmpOidListFree(&l);
    EXPECT_TRUE(l.empty());
    EXPECT_EQ(zmSnmpAddOidToList(nullptr, ".1", "", 0, 0, 0), 0);
}

TEST(SnmpFormat, PrintedVariables)
{
    struct {
        const char *line;
        bool hex;
        const char *oid, *value;
    } cases[] = {
        {".1.3.6.1.2.1.1.5.0 = STRING: \"zm device\"", true, ".1.3.6.1.2.1.1.5.0", "zm device"},
        {".1.2 = STRING: \"12 34 56\"", true, ".1.2", "12 34 56"},
        {".1.2 = Hex-STRING: 41 42 43 ", true, ".1.2", "ABC"},
        {".1.2 = Hex-STRING: 41 42 43 ", false, ".1.2", "41 42 43 "},
        {".1.2 = Hex-STRING: 00 41 00 42 ", true, ".1.2", "AB"},
        {".1.2 = Hex-STRING: 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 \n51 52 ", true, ".1.2",
         "ABCDEFGHIJKLMNOPQR"},
        {".1.2 = Hex-STRING: 4G 41", true, ".1.2", "@A"},
        {".1.2 = INTEGER: 7", true, ".1.2", "7"},
        {".1.2 = Timeticks: (12345) 0:02:03.45", true, ".1.2", "(12345) 0:02:03.45"},
        {".1.2 = STRING: (null)", true, ".1.2", ""},
        {".1.2 = \"\"", true, ".1.2", ""},
        {".1.2 = STRING: \"", true, ".1.2", ""},
        {".1.2", true, ".1.2", ""},
        {"", true, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        std::string oid = "x", value = "x";
        zmSnmpFormatVar(c.line, c.hex, &oid, &value);
        EXPECT_EQ(oid, c.oid);
        EXPECT_EQ(value, c.value);
    }
    std::string oid, value;
    zmSnmpFormatVar(".1 = STRING: " + std::string(3000, 'v'), true, &oid, &value);
    EXPECT_EQ(value.size(), ZM_SNMP_VALUE_MAX);
    // A device's text is cut on a character boundary.
    std::string umlauts;
    for (int i = 0; i < 1500; i++)
        umlauts += "ü";
    zmSnmpFormatVar(".1 = STRING: \"" + umlauts + "\"", true, &oid, &value);
    EXPECT_EQ(value, umlauts.substr(0, ZM_SNMP_VALUE_MAX - 1));
}

TEST(SnmpPort, FromTheSetting)
{
    ZmTestPlatformRoot root;
    const std::string key = "HKLM\\SOFTWARE\\Brightfold\\Zemra";
    EXPECT_EQ(zmSnmpPeerPort(), ZM_SNMP_DEFAULT_PORT);
    struct {
        ZmRegValue value;
        unsigned port;
    } cases[] = {
        {zmRegValueDword(1161), 1161},
        {zmRegValueDword(0), ZM_SNMP_DEFAULT_PORT},
        {zmRegValueDword(70000), ZM_SNMP_DEFAULT_PORT},
        {zmRegValueSz("1161"), ZM_SNMP_DEFAULT_PORT},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(zmRegSet(key, "SnmpPort", c.value), ZM_ERROR_SUCCESS);
        EXPECT_EQ(zmSnmpPeerPort(), c.port);
    }
}

// Tests with an snmpd of their own.
class SnmpOwnPeer : public ::testing::Test
{
protected:
    void startWith(const std::vector<ZmSnmpPeer::Row> &rows, int maxMessage = 0)
    {
        peer.setTable(rows);
        ASSERT_GT(peer.start(maxMessage), 0) << peer.errors();
    }
    InTempFolder folder;
    ZmSnmpPeer peer;
};

// A peer that answers at most 3000 bytes: batches shrink, a single value
// larger than that ends failed.
TEST_F(SnmpOwnPeer, TooBigShrinksTheBatchAndGivesUpOnOneOid)
{
    std::vector<ZmSnmpPeer::Row> rows;
    for (int i = 1; i <= 30; i++)
        rows.push_back({kRoot + ".3." + std::to_string(i), "string", std::string(400, 'x')});
    rows.push_back({kRoot + ".4.1", "string", std::string(3500, 'y')});
    startWith(rows, 3000);
    zmSnmpPsc *psc = v2cAt(peer.port(), 20, 1);

    zmSnmpOidList l;
    for (int i = 1; i <= 30; i++)
        zmSnmpAddOidToList(&l, kRoot + ".3." + std::to_string(i), "", 0, 0, 0);
    std::string err;
    int before = peer.requests();
    EXPECT_EQ(zmSnmpGet(psc, &l, &err), ZM_SNMP_OK);
    for (const zmSnmpOidEntry &e : l) {
        EXPECT_EQ(e.error, 0) << e.oid;
        EXPECT_EQ(e.value.size(), 400u) << e.oid;
    }
    EXPECT_GT(peer.requests() - before, 2);
    EXPECT_NE(err.find("tooBig"), std::string::npos) << err;

    zmSnmpOidList one;
    zmSnmpAddOidToList(&one, kRoot + ".4.1", "", 0, 0, 0);
    zmSnmpAddOidToList(&one, kSysName, "", 0, 0, 0);
    EXPECT_EQ(zmSnmpGet(psc, &one, &err), ZM_SNMP_OK);
    EXPECT_EQ(one[0].error, 1);
    EXPECT_EQ(one[0].done, 1);
    EXPECT_EQ(one[1].value, kSysNameValue);
    zmSnmpPscFree(&psc);
}

// A peer of its own: the library keeps the keys of a version-3 user for each
// peer it met, so a pass phrase is checked by a peer this process has not
// met with the right one.
TEST_F(SnmpOwnPeer, AWrongPassPhraseFailsOrTimesOut)
{
    startWith({{kRoot + ".1", "string", "x"}});
    struct {
        const char *name, *user, *auth, *priv, *authPass, *privPass, *level;
    } cases[] = {
        {"auth pass phrase", kMd5User, "MD5", nullptr, "a wrong pass phrase", nullptr, "authNoPriv"},
        {"priv pass phrase", kShaUser, "SHA", "DES", kShaPass, "a wrong pass phrase", "authPriv"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.priv && !peer.desWorks())
            continue;
        zmSnmpPsc *psc = nullptr;
        ASSERT_EQ(zmSnmpInitializePSC(&psc, "127.0.0.1", nullptr, "3", 2, 2, 0, 30, c.user, c.auth, c.priv,
                                      c.authPass, c.privPass, c.level, nullptr,
                                      static_cast<unsigned>(peer.port())),
                  1);
        ASSERT_EQ(zmSnmpInitializeSession(psc), 1);
        zmSnmpOidList l;
        zmSnmpAddOidToList(&l, kSysName, "", 0, 0, 0);
        std::string err;
        int rc = zmSnmpGet(psc, &l, &err);
        EXPECT_TRUE(rc == ZM_SNMP_FAILED || rc == ZM_SNMP_TIMEOUT) << rc;
        EXPECT_EQ(l[0].value, "");
        zmSnmpOidList w;
        rc = zmSnmpWalk(psc, &w, kRoot, &err);
        EXPECT_TRUE(rc == ZM_SNMP_FAILED || rc == ZM_SNMP_TIMEOUT) << rc;
        EXPECT_TRUE(w.empty());
        zmSnmpPscFree(&psc);
    }
}

TEST_F(SnmpOwnPeer, APeerThatIsGoneTimesOut)
{
    startWith({{kRoot + ".1", "string", "x"}});
    zmSnmpPsc *psc = v2cAt(peer.port(), 2, 0);
    zmSnmpOidList l;
    zmSnmpAddOidToList(&l, kSysName, "", 0, 0, 0);
    std::string err;
    ASSERT_EQ(zmSnmpGet(psc, &l, &err), ZM_SNMP_OK);
    peer.stop();
    l[0].done = 0;
    EXPECT_EQ(zmSnmpGet(psc, &l, &err), ZM_SNMP_TIMEOUT);
    zmSnmpOidList w;
    EXPECT_EQ(zmSnmpWalk(psc, &w, kRoot, &err), ZM_SNMP_TIMEOUT);
    EXPECT_TRUE(w.empty());
    zmSnmpPscFree(&psc);
}

// A device whose answers hold fewer variables than asked, or others: the GET
// ends, and only a value under its own OID counts.
TEST(SnmpBrokenPeer, AShortShuffledOrEmptyAnswerEndsTheGet)
{
    InTempFolder folder;
    struct {
        const char *mode;
        int result;
        std::vector<int> errors;
    } cases[] = {{"short", ZM_SNMP_OK, {0, 1, 1}},
                 {"reversed", ZM_SNMP_OK, {1, 0, 1}},
                 {"empty", ZM_SNMP_FAILED, {1, 1, 1}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        ZmSnmpStub stub;
        int port = stub.start(c.mode);
        ASSERT_GT(port, 0) << stub.errors();
        zmSnmpPsc *psc = v2cAt(port, 5, 0);
        ASSERT_TRUE(psc && psc->session);
        zmSnmpOidList l;
        for (const char *o : {".1.3.6.1.4.1.99999.1", ".1.3.6.1.4.1.99999.2", ".1.3.6.1.4.1.99999.3"})
            zmSnmpAddOidToList(&l, o, "", 0, 0, 0);
        std::string err;
        EXPECT_EQ(zmSnmpGet(psc, &l, &err), c.result);
        for (size_t i = 0; i < l.size(); ++i) {
            SCOPED_TRACE(l[i].oid);
            EXPECT_EQ(l[i].done, 1);
            EXPECT_EQ(l[i].error, c.errors[i]);
            EXPECT_EQ(l[i].value, c.errors[i] ? "" : "stub " + l[i].oid);
        }
        zmSnmpPscFree(&psc);
    }
}

// A walk of the stub's table below root (args: the stub's further
// arguments). The flags start as given, so that a case sees the walk set them.
struct TableWalk {
    int rc = -1;
    zmSnmpOidList entries;
    std::string err;
    bool capped;
    size_t tooLong;
};
TableWalk walkTable(const std::string &root, const std::vector<std::string> &args, bool capped)
{
    TableWalk w;
    w.capped = capped;
    w.tooLong = capped ? 0 : 1;
    std::vector<std::string> all = {"--root", root};
    all.insert(all.end(), args.begin(), args.end());
    ZmSnmpStub stub;
    int port = stub.start("table", all);
    EXPECT_GT(port, 0) << stub.errors();
    zmSnmpPsc *psc = port > 0 ? v2cAt(port, 20, 0) : nullptr;
    EXPECT_TRUE(psc && psc->session);
    if (psc && psc->session)
        w.rc = zmSnmpWalk(psc, &w.entries, root, &w.err, &w.capped, &w.tooLong);
    zmSnmpPscFree(&psc);
    return w;
}

// A large table comes whole; a device that keeps answering rising OIDs
// ends its walk at the cap, and says so.
TEST(SnmpBrokenPeer, AWalkEndsAtItsCap)
{
    InTempFolder folder;
    const std::string root = ".1.3.6.1.4.1.99999.7";
    struct {
        const char *what;
        std::string rows; // "0": without end
        size_t entries;
        bool capped;
    } cases[] = {{"a table of 100000 rows", "100000", 100000, false},
                 // Before the endless one, so that a walk without its cap fails here, not by hanging.
                 {"more rows than the cap", std::to_string(ZM_SNMP_WALK_MAX + 1000), ZM_SNMP_WALK_MAX, true},
                 {"rows without end", "0", ZM_SNMP_WALK_MAX, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TableWalk w = walkTable(root, {"--rows", c.rows}, !c.capped);
        EXPECT_EQ(w.rc, ZM_SNMP_OK) << w.err;
        EXPECT_EQ(w.capped, c.capped);
        EXPECT_EQ(w.tooLong, 0u);
        ASSERT_EQ(w.entries.size(), c.entries);
        EXPECT_EQ(w.entries.back().oid, root + "." + std::to_string(c.entries));
        EXPECT_EQ(w.entries.back().value, std::to_string(c.entries));
    }
}

// OIDs longer than an entry holds are left out, never cut into the name of
// another OID (or of nothing), and the walk goes on past them. With none
// left the root is read itself, as for an empty subtree (the stub answers
// every GET).
TEST(SnmpBrokenPeer, AWalkLeavesOutOidsTooLongForTheirEntry)
{
    InTempFolder folder;
    std::string sevens;
    for (int i = 0; i < 52; i++)
        sevens += ".7";
    const std::string fitsToNine = ".1.3.6.1.4.1.99999.77" + sevens,
                      noneFits = ".1.3.6.1.4.1.99999.7.7" + sevens;
    ASSERT_EQ((fitsToNine + ".9").size(), ZM_SNMP_OID_MAX);
    ASSERT_EQ((noneFits + ".1").size(), ZM_SNMP_OID_MAX + 1);
    std::vector<std::string> nine;
    for (int i = 1; i <= 9; i++)
        nine.push_back(fitsToNine + "." + std::to_string(i));
    struct {
        const char *what;
        std::string root; // rows root.1 to root.12
        size_t tooLong;
        std::vector<std::string> oids;
    } cases[] = {{"rows from .10 on are too long", fitsToNine, 3, nine},
                 {"every row is too long", noneFits, 12, {noneFits}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TableWalk w = walkTable(c.root, {"--rows", "12"}, true);
        EXPECT_EQ(w.rc, ZM_SNMP_OK) << w.err;
        EXPECT_FALSE(w.capped);
        EXPECT_EQ(w.tooLong, c.tooLong);
        std::vector<std::string> oids;
        for (const zmSnmpOidEntry &e : w.entries)
            oids.push_back(e.oid);
        EXPECT_EQ(oids, c.oids);
    }
}

// Long values: a table of them under the bound comes whole; a device that
// keeps answering rising OIDs with long strings ends the walk at the bound
// in bytes, long before the count cap, and says so.
TEST(SnmpBrokenPeer, AWalkOfLongValuesEndsAtItsByteBound)
{
    InTempFolder folder;
    const std::string root = ".1.3.6.1.4.1.99999.7";
    const size_t valueBytes = 2000;
    struct {
        const char *what;
        std::string rows;
        bool capped;
    } cases[] = {{"a table under the bound", "2000", false}, {"long values without end", "0", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TableWalk w = walkTable(
            root, {"--rows", c.rows, "--run", "30", "--value-bytes", std::to_string(valueBytes)}, !c.capped);
        EXPECT_EQ(w.rc, ZM_SNMP_OK) << w.err;
        EXPECT_EQ(w.capped, c.capped);
        size_t bytes = 0;
        for (const zmSnmpOidEntry &e : w.entries)
            bytes += e.oid.size() + e.value.size();
        EXPECT_LE(bytes, ZM_SNMP_WALK_BYTES_MAX);
        if (c.capped)
            EXPECT_GT(bytes, ZM_SNMP_WALK_BYTES_MAX - 2 * (root.size() + 8 + valueBytes));
        else
            EXPECT_EQ(w.entries.size(), 2000u);
        ASSERT_FALSE(w.entries.empty());
        EXPECT_EQ(w.entries.back().value, std::string(valueBytes, 'v'));
    }
}

} // namespace
