#include "common/memory.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/home_fixture.h"

namespace
{

TEST(Memory, AllocationAndOwnedTexts)
{
    EXPECT_EQ(zmAllocateMemory(0), nullptr);
    auto *block = static_cast<unsigned char *>(zmAllocateMemory(64));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(block[i], 0);
    zmFreeAndNull(&block);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(zmFreeMemory(nullptr), 1);

    char *field = nullptr;
    EXPECT_STREQ(zmStrAssign(&field, "first"), "first");
    EXPECT_STREQ(zmStrAssign(&field, "second"), "second");
    EXPECT_EQ(zmStrAssign(&field, nullptr), nullptr);
    EXPECT_EQ(field, nullptr);
}

TEST(Memory, StringArrayGrowsFromNull)
{
    zmStringArray array = nullptr;
    EXPECT_EQ(zmStringArrayAppend(&array, "one"), 1);
    ASSERT_NE(array, nullptr);
    EXPECT_STREQ(array[0], "one");
    EXPECT_EQ(array[1], nullptr);
    EXPECT_EQ(zmStringArrayAppend(&array, ""), 1);
    EXPECT_EQ(zmStringArrayAppend(&array, nullptr), 0);
    EXPECT_EQ(zmStringArrayCount(array), 2);
    EXPECT_STREQ(array[1], "");
    zmStringArrayFree(array);
    zmStringArrayFree(nullptr);
}

int aborts = 0;
zmHeapStatus heapResult = ZM_HEAP_OK;

class HeapCheck : public ZmHomeTest
{
protected:
    void SetUp() override
    {
        ZmHomeTest::SetUp();
        aborts = 0;
        zmHeapCheckSetHook([] { return heapResult; }, [] { aborts++; });
        openLog(&zmDbgAgent, "agent.dbg");
    }
    void TearDown() override
    {
        zmHeapCheckSetHook(nullptr, nullptr);
        zmMemCheckSet(1);
        ZmHomeTest::TearDown();
    }
};

TEST_F(HeapCheck, LogsTheResultAndEndsOnCorruption)
{
    struct {
        zmHeapStatus status;
        const char *location;
        const char *log;
        int aborts;
    } cases[] = {
        {ZM_HEAP_OK, "main", "zmCheckHeapAndAbort(): main -> HEAP OK - no corruption detected.\n", 0},
        {ZM_HEAP_OK, nullptr, "zmCheckHeapAndAbort(): HEAP OK - no corruption detected.\n", 0},
        {ZM_HEAP_BADNODE, "poll",
         "zmCheckHeapAndAbort(): LOCATION='poll'\n"
         "zmCheckHeapAndAbort(): HEAP CORRUPTION; Unable to allocate memory: Bad node has been found or heap "
         "is "
         "damaged\n",
         1},
        {ZM_HEAP_EMPTY, nullptr,
         "zmCheckHeapAndAbort(): HEAP CORRUPTION; Unable to allocate memory: Heap has not been initialized\n",
         1},
        {ZM_HEAP_OTHER, nullptr, "zmCheckHeapAndAbort(): HEAP CORRUPTION; Unable to allocate memory: \n", 1},
    };
    for (auto &c : cases) {
        zmDebugRecFree(&zmDbgAgent);
        openLog(&zmDbgAgent, "agent.dbg");
        heapResult = c.status;
        aborts = 0;
        EXPECT_EQ(zmCheckHeapAndAbort(c.location), 1);
        EXPECT_EQ(entries("log/agent.dbg"), c.log);
        EXPECT_EQ(aborts, c.aborts);
    }
    // The updaters keep these lines in a log of their own.
    zmDebugRec *heap = nullptr;
    openLog(&heap, "heap.dbg");
    zmHeapCheckSetLog(&heap);
    heapResult = ZM_HEAP_OK;
    zmCheckHeapAndAbort("gw");
    zmHeapCheckSetLog(&zmDbgAgent);
    EXPECT_EQ(entries("log/heap.dbg"), "zmCheckHeapAndAbort(): gw -> HEAP OK - no corruption detected.\n");
    zmDebugRecFree(&heap);

    zmMemCheckSet(0);
    heapResult = ZM_HEAP_BADPTR;
    aborts = 0;
    EXPECT_EQ(zmCheckHeapAndAbort("off"), 0);
    EXPECT_EQ(aborts, 0);
}

TEST(HeapCheckReal, PassesOnASoundHeap)
{
    zmMemCheckSet(1);
    EXPECT_EQ(zmCheckHeapAndAbort("real"), 1);
}

} // namespace
