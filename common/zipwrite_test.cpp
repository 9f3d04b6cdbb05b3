#include "common/zipwrite.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/pyrun.h"
#include "tests/support/testenv.h"

namespace
{

// The names and sizes Python's zipfile reads from an archive, one per line.
std::string pythonListing(const std::string &archive)
{
    return zmTestPython("import sys,zipfile\n"
                        "for i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.filename, i.file_size)",
                        {archive});
}

class ZipCreateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        zmTestWriteFile(dir_.sub("home/gateway.ini"), "varid=V1\n");
        zmTestWriteFile(dir_.sub("home/log/gwupdate.dbg"), "line one\n");
        zmTestWriteFile(dir_.sub("home/log/old/download.1"), "rotated\n");
        zmTestWriteFile(dir_.sub("outside.txt"), "not ours\n");
        symlink(dir_.sub("outside.txt").c_str(), dir_.sub("home/log/link.txt").c_str());
    }
    std::string home() const { return dir_.sub("home"); }
    ZmTempDir dir_;
};

// Files and whole folders go in under the names given; a link is neither
// followed nor stored.
TEST_F(ZipCreateTest, FilesAndFoldersAsPythonReadsThem)
{
    std::string err;
    ASSERT_EQ(zmZipCreate(home(), "tmp/logs.zip", {"gateway.ini", "log"}, &err), 1) << err;
    EXPECT_EQ(pythonListing(dir_.sub("home/tmp/logs.zip")), "gateway.ini 9\n"
                                                            "log/ 0\n"
                                                            "log/gwupdate.dbg 9\n"
                                                            "log/old/ 0\n"
                                                            "log/old/download.1 8\n");
    // Nothing but the archive is left in its folder.
    std::string left;
    for (const auto &e : std::filesystem::directory_iterator(dir_.sub("home/tmp")))
        left += e.path().filename().string() + " ";
    EXPECT_EQ(left, "logs.zip ");
}

TEST_F(ZipCreateTest, AMissingItemWritesNoArchive)
{
    std::string err;
    EXPECT_EQ(zmZipCreate(home(), "logs.zip", {"gateway.ini", "nothere.txt"}, &err), 0);
    EXPECT_EQ(err, "'nothere.txt' does not exist.");
    EXPECT_NE(access(dir_.sub("home/logs.zip").c_str(), F_OK), 0);
    EXPECT_EQ(zmZipCreate(home(), "logs.zip", {}, &err), 0);
}

} // namespace
