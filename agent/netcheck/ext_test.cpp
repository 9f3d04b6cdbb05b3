#include "agent/netcheck/ext.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "agent/core/cfgbuf.h"
#include "agent/netcheck/ext_fixture.h"
#include "common/crc32.h"
#include "common/files.h"
#include "common/log.h"

namespace
{

const std::string kSep = "ZM_EXT_SEPARATOR\n";
const std::string kPatch = "ZM_PATCH_GUID_SEPARATOR\n";

void setMTime(const std::string &path, time_t t)
{
    struct timespec times[2] = {{t, 0}, {t, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

ino_t inodeOf(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class ExtSection : public ZmExtTest
{
protected:
    void parse(const std::string &text, const std::string &client = "CID1")
    {
        zmExtTmpLock("test");
        if (client == "CID1") {
            zmExtCfgParse(client, text);
        } else {
            zmExtClientCfgsReset(client);
            std::vector<std::string> lines = zmCfgSplitLines(text);
            zmParseExt(client, lines, 0, lines.size());
            zmExtEnabledUpdate();
        }
        zmExtTmpUnlock("test");
    }
    // One synchronisation step as the extension thread takes it.
    void sync()
    {
        zmExtTmpLock("test");
        zmExtSyncFiles();
        zmExtTmpUnlock("test");
        zmExtCopyTmpToProd();
    }
    zmExtCfgRec *tmpCfg(const std::string &ext, const std::string &cfg, const std::string &client = "CID1")
    {
        return cfgOf(g_zmExt.tmp, ext, client, cfg);
    }
};

} // namespace

TEST_F(ExtSection, BlocksBecomeRecordsAndCfgFiles)
{
    struct Case {
        const char *what;
        std::string text;
        std::string client;
        int threads;
        // ext/cfg of the block looked at, its schedule, time-out, alarm column
        std::string ext, cfg, schedule;
        int timeout;
        std::string column;
        // files (home-relative) and their content; "" content: must not exist
        std::vector<std::pair<std::string, std::string>> files;
    } cases[] = {
        {"a block with all its keys",
         "CC:180\net:4\n" + kSep +
             "EXT\tlocal\textra\nschedule=*/5 * * * *\ntimeout=0\nalarm_column=Col 1\nfoo=bar\n",
         "CID1",
         4,
         "EXT",
         "local",
         "*/5 * * * *",
         1,
         "Col 1",
         {{"tmp/ext/cfg/EXT/local.cfg", "schedule=*/5 * * * *\ntimeout=0\nalarm_column=Col 1\nfoo=bar\n"}}},
        {"keys in capitals, clamped time-out, CR LF lines",
         "et:0\r\n" + kSep + "EXT\tc2\r\nSCHEDULE=0 12 * 0 *\r\nTimeOut=99999\r\n",
         "CID1",
         1,
         "EXT",
         "c2",
         "0 12 * 0 *",
         18000,
         "",
         {{"tmp/ext/cfg/EXT/c2.cfg", "SCHEDULE=0 12 * 0 *\nTimeOut=99999\n"}}},
        {"a one-field header drops its block",
         "et:11\n" + kSep + "ONLYONE\nschedule=1 1 1 1 1\n" + kSep + "EXT\tc3\ntimeout=7\n",
         "CID1",
         10,
         "EXT",
         "c3",
         "",
         7,
         "",
         {{"tmp/ext/cfg/EXT/c3.cfg", "timeout=7\n"}, {"tmp/ext/cfg/ONLYONE", ""}}},
        {"a virtual agent's cfgs under clientids",
         kSep + "EXT\tvac\ntimeout=20\n",
         "VA7",
         10,
         "EXT",
         "vac",
         "",
         20,
         "",
         {{"tmp/ext/cfg/EXT/clientids/VA7/vac.cfg", "timeout=20\n"}, {"tmp/ext/cfg/EXT/vac.cfg", ""}}},
        {"the patch-GUID list ends the blocks",
         kSep + "EXT\tc4\ntimeout=9\n" + kPatch + "{GUID-1}\n\n  {GUID-2}  \nEXT\tnot-a-block\n",
         "CID1",
         10,
         "EXT",
         "c4",
         "",
         9,
         "",
         {{"ext/WINUPD/updatesAllowed.txt", "{GUID-1}\n{GUID-2}\nEXT\tnot-a-block"},
          {"tmp/ext/cfg/EXT/not-a-block.cfg", ""}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        parse(c.text, c.client);
        EXPECT_EQ(g_zmExt.threadCount.load(), c.threads);
        EXPECT_EQ(g_zmExt.touched.load(), 1);
        zmExtCfgRec *cfg = tmpCfg(c.ext, c.cfg, c.client);
        ASSERT_NE(cfg, nullptr);
        EXPECT_EQ(cfg->enabled, 1);
        EXPECT_EQ(cfg->schedule.text, c.schedule);
        EXPECT_EQ(cfg->timeout, c.timeout);
        EXPECT_EQ(cfg->alarmColumn, c.column);
        for (const auto &[rel, content] : c.files) {
            if (content.empty())
                EXPECT_FALSE(exists(rel)) << rel;
            else
                EXPECT_EQ(read(rel), content) << rel;
        }
        std::string folder = zmExtCfgFolder(c.ext, c.client);
        EXPECT_TRUE(exists("ext/" + folder + "/in"));
        EXPECT_TRUE(exists("ext/" + c.ext + "/data"));
    }
    EXPECT_EQ(extOf(g_zmExt.tmp, "ONLYONE"), nullptr);
}

TEST_F(ExtSection, TheAgentsSectionOwnsThePatchList)
{
    parse(kSep + kPatch + "{G1}\n{G2}");
    EXPECT_EQ(read("ext/WINUPD/updatesAllowed.txt"), "{G1}\n{G2}");
    // A virtual agent's section, with or without a list, leaves it alone.
    parse(kSep + "EXT\tc\n", "VA7");
    parse(kSep + "EXT\tc\n" + kPatch + "{VA}\n", "VA7");
    EXPECT_EQ(read("ext/WINUPD/updatesAllowed.txt"), "{G1}\n{G2}");
    parse(kSep + kPatch + "\n  \n");
    EXPECT_FALSE(exists("ext/WINUPD/updatesAllowed.txt"));
    write("ext/WINUPD/updatesAllowed.txt", "{OLD}");
    parse(kSep + "EXT\tc\n");
    EXPECT_FALSE(exists("ext/WINUPD/updatesAllowed.txt"));
}

TEST_F(ExtSection, NamesThatLeaveTheirFolderAreRefused)
{
    const char *headers[] = {"../up\tc", "EXT\t../c", "a/b\tc", "EXT\tc\\d", "..\tc", "EXT\t."};
    for (const char *h : headers) {
        parse(kSep + h + "\ntimeout=5\n");
        EXPECT_NE(entries("log/ext.dbg").find("zmParseExt(): Refusing extension"), std::string::npos) << h;
    }
    parse(kSep + "EXT\tc\n", "../VA");
    EXPECT_NE(agentLog().find("Refusing the extension section of client '../VA'"), std::string::npos);
    EXPECT_TRUE(g_zmExt.tmp.empty());
    EXPECT_FALSE(exists("up"));
    EXPECT_FALSE(exists("tmp/ext/up"));
    EXPECT_FALSE(exists("ext/a"));
}

TEST_F(ExtSection, SyncCopiesChangedCfgsAndDropsDisabledOnes)
{
    parse(kSep + "EXT\tc1\ntimeout=5\n" + kSep + "EXT\tc2\ntimeout=6\n");
    write("production/EXT-LNX.zip", "pkg");
    sync();
    EXPECT_EQ(read("ext/EXT/c1.cfg"), "timeout=5\n");
    EXPECT_EQ(read("ext/EXT/c2.cfg"), "timeout=6\n");
    zmExtCfgRec *prod = cfgOf(g_zmExt.prod, "EXT", "CID1", "c1");
    ASSERT_NE(prod, nullptr);
    EXPECT_EQ(prod->checksum, zmStringCrc32("timeout=5\n"));
    EXPECT_EQ(prod->timeout, 5);
    EXPECT_EQ(g_zmExt.touched.load(), 0);
    EXPECT_EQ(zmExtQueueNames(), std::vector<std::string>{"EXT"});

    // An unchanged cfg is not written again; a changed one is.
    ino_t c1 = inodeOf(path("ext/EXT/c1.cfg")), c2 = inodeOf(path("ext/EXT/c2.cfg"));
    parse(kSep + "EXT\tc1\ntimeout=5\n" + kSep + "EXT\tc2\ntimeout=8\n");
    sync();
    EXPECT_EQ(inodeOf(path("ext/EXT/c1.cfg")), c1);
    EXPECT_NE(inodeOf(path("ext/EXT/c2.cfg")), c2);
    EXPECT_EQ(read("ext/EXT/c2.cfg"), "timeout=8\n");

    // A cfg no longer named loses both files; the run state of production
    // records survives every copy.
    prod->alarmId = "20240101000000";
    prod->result = 2;
    parse(kSep + "EXT\tc2\ntimeout=8\n");
    sync();
    EXPECT_FALSE(exists("ext/EXT/c1.cfg"));
    EXPECT_FALSE(exists("tmp/ext/cfg/EXT/c1.cfg"));
    EXPECT_EQ(prod->enabled, 0);
    EXPECT_EQ(prod->alarmId, "20240101000000");
    EXPECT_EQ(prod->result, 2);
    EXPECT_TRUE(exists("production/EXT-LNX.zip"));

    // No separator at all: every cfg of the agent is disabled, the files go,
    // and the extension left without cfgs loses its package.
    parse("CC:180\n");
    sync();
    EXPECT_FALSE(exists("ext/EXT/c2.cfg"));
    EXPECT_FALSE(exists("production/EXT-LNX.zip"));
    EXPECT_EQ(extOf(g_zmExt.prod, "EXT")->enabled, 0);
    EXPECT_TRUE(zmExtQueueNames().empty());
    EXPECT_TRUE(exists("ext/EXT/data"));
}

TEST_F(ExtSection, VirtualAgentHooks)
{
    parse(kSep + "EXT\tc\n");
    parse(kSep + "EXT\tc\n" + kSep + "VAEXT\tv\n", "VA7");
    g_zmExt.touched = 0;
    EXPECT_EQ(zmExtClientCfgsChanged("VA7"), 0);
    zmExtClientCfgsReset("VA7");
    EXPECT_EQ(zmExtClientCfgsChanged("VA7"), 1);
    EXPECT_EQ(g_zmExt.touched.load(), 1);

    parse(kSep + "EXT\tc\n" + kSep + "VAEXT\tv\n", "VA7");
    g_zmExt.touched = 0;
    zmExtDisableCfgsForClientid("VA7");
    EXPECT_EQ(g_zmExt.touched.load(), 1);
    EXPECT_EQ(tmpCfg("EXT", "c", "VA7")->enabled, 0);
    EXPECT_EQ(tmpCfg("EXT", "c")->enabled, 1);
    EXPECT_EQ(extOf(g_zmExt.tmp, "EXT")->enabled, 1);
    EXPECT_EQ(extOf(g_zmExt.tmp, "VAEXT")->enabled, 0);
    EXPECT_NE(entries("log/ext.dbg").find("zmExtDisableCfgsForClientid(): Got tmp lock.\n"),
              std::string::npos);
}

TEST_F(ExtSection, ManifestReadsItsKeys)
{
    struct Case {
        std::string text;
        int valid;
        std::string version, command;
        int prepend, multi;
    } cases[] = {
        {"version=1.2\ncmd=run.sh -x\n", 1, "1.2", "run.sh -x", 1, 0},
        {"  VERSION=2.0  \nCMD=prog\nPrependPath=false\nMultiCfg=TRUE\n", 1, "2.0", "prog", 0, 1},
        {"version=" + std::string(29, 'v') + "\ncmd=p\nprependpath=0\nmulticfg=1\n", 1, std::string(29, 'v'),
         "p", 0, 1},
        // 30 characters are ignored; the version read before stays.
        {"version=" + std::string(30, 'w') + "\ncmd=p\n", 1, std::string(29, 'v'), "p", 1, 0},
        {"version=3\n", 0, "3", "p", 1, 0},
        {"cmd=\nversion=4\n", 0, "4", "", 1, 0},
        // A line longer than 2047 characters is left out whole: neither its
        // cut value nor its rest is taken.
        {"cmd=" + std::string(2100, 'c') + "\nversion=5\n", 0, "5", "", 1, 0},
        {"version=6\nnote=" + std::string(2043, 'n') + "cmd=rest\n", 0, "6", "", 1, 0},
        {"version=7\ncmd=" + std::string(2043, 'c') + "\n", 1, "7", std::string(2043, 'c'), 1, 0},
    };
    zmExtRec ext;
    ext.name = "EXT";
    time_t t = 1000;
    for (const Case &c : cases) {
        write("ext/EXT/manifest.ini", c.text);
        setMTime(path("ext/EXT/manifest.ini"), t++);
        EXPECT_EQ(zmExtManifestRead(&ext), 1) << c.text;
        EXPECT_EQ(ext.manifestValid, c.valid) << c.text;
        EXPECT_EQ(ext.version, c.version) << c.text;
        EXPECT_EQ(ext.command, c.command) << c.text;
        EXPECT_EQ(ext.prependPath, c.prepend) << c.text;
        EXPECT_EQ(ext.multiCfg, c.multi) << c.text;
        // Unchanged: not read again.
        EXPECT_EQ(zmExtManifestRead(&ext), 0);
    }
    EXPECT_NE(entries("log/ext.dbg")
                  .find("zmExtManifestRead(): A line of manifest.ini of 'EXT' is longer than "
                        "2047 characters; it is left out.\n"),
              std::string::npos);
    zmExtRec fresh;
    fresh.name = "EXT";
    write("ext/EXT/manifest.ini", "version=\ncmd=x\n");
    EXPECT_EQ(zmExtManifestRead(&fresh), 1);
    EXPECT_EQ(fresh.version, ZM_EXT_NOT_INSTALLED);
    fresh.name = "NONE";
    EXPECT_EQ(zmExtManifestRead(&fresh), 0);
}

TEST_F(ExtSection, StateFileRequestAndMetaPoint)
{
    parse(kSep + "E1\tc\n" + kSep + "E2\tc\n" + kSep + "E3\tc\n");
    sync();
    extOf(g_zmExt.prod, "E1")->version = "1.0";
    extOf(g_zmExt.prod, "E3")->enabled = 0;
    sleeps.clear();
    zmExtListStateWrite(g_zmExt.prod);
    EXPECT_EQ(read("state/exts.sta"), "E1\t1.0\nE2\t<not installed>\n");
    EXPECT_TRUE(exists("override/sendupdatechk.txt"));
    EXPECT_EQ(read("override/sendupdatechk.txt"), "");
    EXPECT_EQ(sleeps, (std::vector<int64_t>{2000, 5000}));
    EXPECT_EQ(g_zmExt.metaRequest.load(), 1);

    zmExtMetaInfo(g_zmExt.prod);
    EXPECT_EQ(g_zmExt.metaRequest.load(), 0);
    std::vector<ZmExtDp> got = dps("data");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, 'm');
    EXPECT_EQ(got[0].payload, "CID1\nVAR1\nInstalled Extensions\nE1 1.0,E2 <not installed>\n");

    for (auto &e : g_zmExt.prod)
        e->enabled = 0;
    zmExtListStateWrite(g_zmExt.prod);
    EXPECT_EQ(read("state/exts.sta"), "");
    EXPECT_TRUE(exists("state/exts.sta"));
}

TEST_F(ExtSection, LogListsTheEnabledExtensions)
{
    zmExtLog(g_zmExt.prod);
    EXPECT_NE(entries("log/ext.dbg").find("zmExtLog(): Enabled Extensions:\nzmExtLog():    <none>\n"),
              std::string::npos);
    parse("et:2\n" + kSep + "EXT\tc\nschedule=* * * * *\n");
    write("ext/EXT/manifest.ini", "version=9\ncmd=run\n");
    sync();
    zmExtLog(g_zmExt.prod);
    std::string want = "zmExtLog(): Extension Threads: 2\n"
                       "zmExtLog(): Enabled Extensions:\n"
                       "zmExtLog():   Ext 'EXT':\n"
                       "zmExtLog():     Valid Manifest: 1\n"
                       "zmExtLog():     Version:       '9'\n"
                       "zmExtLog():     Command:       'run'\n"
                       "zmExtLog():     Prepend Path:   1\n"
                       "zmExtLog():     Multi Cfg:      0\n"
                       "zmExtLog():     Client 'CID1':\n"
                       "zmExtLog():       Cfg 'c':\n"
                       "zmExtLog():         Cfg Chksum:   " +
                       std::to_string(zmStringCrc32("schedule=* * * * *\n")) +
                       "\n"
                       "zmExtLog():         Schedule:     '* * * * *'\n"
                       "zmExtLog():         Timeout:      300\n"
                       "zmExtLog():         Alarm Column: <not specified>\n";
    EXPECT_NE(entries("log/agent.dbg").find(want), std::string::npos) << entries("log/agent.dbg");
}
