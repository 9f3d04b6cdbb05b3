// Meta input files: the updaters' files as data points, and the files whose
// data points the spool cannot take.
#include "agent/core/meta.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/core/comrec.h"
#include "common/files.h"
#include "common/home_fixture.h"
#include "common/spool.h"
#include "common/spool_fixture.h"
#include "tests/support/metafiles.h"

namespace
{

class MetaInput : public ZmAgentHomeTest
{
protected:
    void SetUp() override
    {
        ZmAgentHomeTest::SetUp();
        zmAgentIdentReset();
        zmLogIdInit();
        zmDpQueueInit();
        g_zmAgent.clientId = "CID1";
        g_zmAgent.varId = "VAR1";
    }
    void TearDown() override
    {
        zmFileSetWriteFault(nullptr);
        ZmAgentHomeTest::TearDown();
    }

    // Payloads of the meta data points in the spool, in id order.
    std::vector<std::string> metas() const { return zmTestSpoolPayloads(); }
    bool stays(const std::string &name) const { return zmPathExists(path("api/" + name).c_str()) != 0; }
};

TEST_F(MetaInput, TheAgentUpdatersFilesBecomeOneDataPointEach)
{
    std::vector<std::string> want;
    for (const ZmMetaFileGolden &g : kZmUpdaterMetaFiles) {
        ASSERT_TRUE(write(std::string("api/") + g.name, g.text));
        want.push_back(std::string("CID1\nVAR1\n") + g.payload);
    }
    zmApi();
    std::vector<std::string> got = metas();
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    EXPECT_TRUE(std::filesystem::is_empty(path("api")));
}

TEST_F(MetaInput, FilesWhoseDataPointCannotBeWrittenStayForTheNextPass)
{
    for (const char *name : {"a.mi", "b.mi", "c.mi"})
        ASSERT_TRUE(write(std::string("api/") + name, std::string("col=") + name + "\nval=1\n"));
    // A full disk: not one input is lost.
    zmFileSetWriteFault([](const std::string &) { return ENOSPC; });
    zmApi();
    EXPECT_TRUE(stays("a.mi") && stays("b.mi") && stays("c.mi"));
    EXPECT_TRUE(metas().empty());
    std::string log = entries("log/agent.dbg");
    EXPECT_NE(log.find("zmLogDp(): Could not write data point file '" + path("data/") +
                       "20240115120000m.dat': writeFileBytes(): Error trying to write data to fd; errno=28; "
                       "errstr: No space left on device\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("zmApi(): File 'b.mi' stays for the next pass.\n"), std::string::npos) << log;

    // Room again: the next pass sends all three and removes them.
    zmFileSetWriteFault(nullptr);
    zmApi();
    EXPECT_FALSE(stays("a.mi") || stays("b.mi") || stays("c.mi"));
    EXPECT_EQ(metas().size(), 3u);
}

TEST_F(MetaInput, ALongFileStaysWhenItsSecondDataPointFails)
{
    std::string text, big(3000, 'v');
    for (int i = 0; i < 2; i++)
        text += "col=C" + std::to_string(i) + "\nval=" + big + "\n";
    ASSERT_TRUE(write("api/big.mi", text));
    int writes = 0;
    zmFileSetWriteFault([&writes](const std::string &) { return ++writes == 2 ? ENOSPC : 0; });
    zmApi();
    EXPECT_TRUE(stays("big.mi"));
    EXPECT_EQ(metas().size(), 1u);
    zmApi(); // the part that went already goes once more: a repeat, not a loss
    EXPECT_FALSE(stays("big.mi"));
    EXPECT_EQ(metas().size(), 3u);
}

} // namespace
