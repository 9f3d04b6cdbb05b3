#include "zm/platform/zip.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/linux/zip_fixture.h"
#include "tests/support/testenv.h"

namespace
{

std::vector<std::string> tree(const std::string &dir)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        out.push_back(std::filesystem::relative(it->path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

unsigned modeOf(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class Unzip : public ::testing::Test
{
protected:
    ZmTempDir dir;
    std::string zip = dir.sub("pkg.zip");
    std::string out = dir.sub("ext/EXT");

    int run(std::vector<std::string> args, std::string *err)
    {
        args.insert(args.begin(), "unzip");
        return zmUnzip(args, err);
    }
};

} // namespace

TEST_F(Unzip, ExtractsFoldersFilesAndModes)
{
    zmTestMakeZip(zip, {{"manifest.ini", "version=1\n", 0},
                        {"bin/", "", 040700},
                        {"bin/run.sh", "#!/bin/sh\n", 0100755},
                        {"bin\\win.txt", "dos", 0},
                        {"suid", "x", 0104755}});
    std::string err;
    ASSERT_EQ(run({"-oq", zip, "-d", out}, &err), 1) << err;
    EXPECT_EQ(tree(out),
              (std::vector<std::string>{"bin", "bin/run.sh", "bin/win.txt", "manifest.ini", "suid"}));
    EXPECT_EQ(zmTestReadFile(out + "/bin/run.sh"), "#!/bin/sh\n");
    EXPECT_EQ(modeOf(out + "/bin/run.sh"), 0755u);
    EXPECT_EQ(modeOf(out + "/bin"), 0700u);
    EXPECT_EQ(modeOf(out + "/manifest.ini"), 0644u);
    EXPECT_EQ(modeOf(out + "/suid"), 0755u);

    // Without -o the files already there stay; with it they are replaced.
    zmTestWriteFile(out + "/manifest.ini", "local\n");
    ASSERT_EQ(run({"-q", zip, "-d", out}, &err), 1) << err;
    EXPECT_EQ(zmTestReadFile(out + "/manifest.ini"), "local\n");
    ASSERT_EQ(run({"-o", "-q", "-d", out, zip}, &err), 1) << err;
    EXPECT_EQ(zmTestReadFile(out + "/manifest.ini"), "version=1\n");
    EXPECT_EQ(tree(out).size(), 5u) << "no temporary file stays";
}

TEST_F(Unzip, RefusesArchivesWithEntriesThatLeaveTheFolder)
{
    struct Case {
        ZmZipItem bad;
        const char *why;
    } cases[] = {
        {{"../escape.txt", "x", 0}, "leaves the target folder"},
        {{"a/../../escape.txt", "x", 0}, "leaves the target folder"},
        {{"..\\escape.txt", "x", 0}, "leaves the target folder"},
        {{"/tmp/abs.txt", "x", 0}, "absolute"},
        {{"C:/abs.txt", "x", 0}, "drive"},
        {{"link", "/etc", 0120777}, "symbolic link"},
    };
    for (const Case &c : cases) {
        std::filesystem::remove_all(dir.sub("ext"));
        zmTestMakeZip(zip, {{"first.txt", "ok", 0}, c.bad});
        std::string err;
        EXPECT_EQ(run({"-oq", zip, "-d", out}, &err), 0) << c.bad.name;
        EXPECT_NE(err.find(c.why), std::string::npos) << err;
        EXPECT_EQ(tree(dir.path()), std::vector<std::string>{"pkg.zip"}) << c.bad.name;
    }
}

TEST_F(Unzip, DoesNotWriteThroughALinkInTheTarget)
{
    std::filesystem::create_directories(out);
    std::filesystem::create_directories(dir.sub("outside"));
    ASSERT_EQ(symlink(dir.sub("outside").c_str(), (out + "/sub").c_str()), 0);
    zmTestMakeZip(zip, {{"sub/file.txt", "x", 0100644}});
    std::string err;
    EXPECT_EQ(run({"-oq", zip, "-d", out}, &err), 0);
    EXPECT_TRUE(tree(dir.sub("outside")).empty());
}

TEST_F(Unzip, CorruptArchivesFailAndLeaveFilesAsTheyWere)
{
    std::string err;
    zmTestWriteFile(zip, "this is no archive");
    EXPECT_EQ(run({"-oq", zip, "-d", out}, &err), 0);
    EXPECT_NE(err.find("cannot open archive"), std::string::npos) << err;
    EXPECT_EQ(run({"-oq", dir.sub("missing.zip"), "-d", out}, &err), 0);

    zmTestMakeZip(zip, {{"a.txt", "old-old-old", 0}, {"b.txt", "PAYLOADPAYLOAD", 0}});
    std::string bytes = zmTestReadFile(zip);
    zmTestWriteFile(dir.sub("cut.zip"), bytes.substr(0, bytes.size() / 2));
    EXPECT_EQ(run({"-oq", dir.sub("cut.zip"), "-d", out}, &err), 0);

    ASSERT_EQ(run({"-oq", zip, "-d", out}, &err), 1) << err;
    zmTestMakeZip(zip, {{"a.txt", "new-new-new", 0}, {"b.txt", "PAYLOADPAYLOAD", 0}});
    bytes = zmTestReadFile(zip);
    size_t at = bytes.find("PAYLOADPAYLOAD");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 3] = 'X'; // the stored CRC no longer matches
    zmTestWriteFile(zip, bytes);
    EXPECT_EQ(run({"-oq", zip, "-d", out}, &err), 0);
    EXPECT_NE(err.find("b.txt"), std::string::npos) << err;
    EXPECT_EQ(zmTestReadFile(out + "/a.txt"), "old-old-old");
    EXPECT_EQ(tree(out), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(Unzip, ArgumentErrors)
{
    std::string err;
    EXPECT_EQ(run({}, &err), 0);
    EXPECT_EQ(run({zip, "-d"}, &err), 0);
    EXPECT_EQ(run({"-x", zip}, &err), 0);
    EXPECT_EQ(run({zip, "member.txt"}, &err), 0);
}
