// The shared collectors write to the log their program gives them.
#include <gtest/gtest.h>

#include "sysinfo/collectlog.h"
#include "sysinfo/processes.h"
#include "sysinfo/procroot_fixture.h"

class CollectLog : public ZmProcRootTest
{
protected:
    void TearDown() override
    {
        zmCollectSetLog(nullptr);
        zmDebugRecFree(&own_);
        ZmProcRootTest::TearDown();
    }
    zmDebugRec *own_ = nullptr;
};

TEST_F(CollectLog, FailuresGoToTheGivenLogElseToCollectionDbg)
{
    openLog(&zmDbgCollection, "collection.dbg");
    openLog(&own_, "main.dbg");
    setenv("ZM_PROC_ROOT", path("no-such-proc").c_str(), 1);
    zmProcessList list;
    zmProcessListInit(&list);
    const char *line = "zmProcessTableRead(): cannot read the process table";

    zmCollectSetLog(&own_);
    EXPECT_EQ(zmProcessTableRead(&list), 0);
    EXPECT_NE(entries("log/main.dbg").find(line), std::string::npos);
    EXPECT_EQ(entries("log/collection.dbg").find(line), std::string::npos);

    zmCollectSetLog(nullptr);
    EXPECT_EQ(zmProcessTableRead(&list), 0);
    EXPECT_NE(entries("log/collection.dbg").find(line), std::string::npos);
    zmProcessListFree(&list);
}
