#include "zm/platform/zip.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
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

constexpr uint64_t kGiB = 1ull << 30;

// Bytes this process has handed to write() so far.
uint64_t writtenByProcess()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "wchar:")
            return value;
    return 0;
}

// Sets the uncompressed size that both headers of entry name declare, as a
// hostile packager would.
void declareSize(std::string *bytes, const std::string &name, uint32_t size)
{
    auto u16 = [&](size_t at) {
        return static_cast<uint8_t>((*bytes)[at]) | static_cast<uint8_t>((*bytes)[at + 1]) << 8;
    };
    struct Header {
        const char *sig;
        size_t nameLen, name, usize;
    } headers[] = {{"PK\x03\x04", 26, 30, 22}, {"PK\x01\x02", 28, 46, 24}};
    for (const Header &h : headers) {
        int patched = 0;
        for (size_t at = bytes->find(h.sig, 0, 4); at != std::string::npos;
             at = bytes->find(h.sig, at + 4, 4))
            if (bytes->compare(at + h.name, u16(at + h.nameLen), name) == 0) {
                std::memcpy(&(*bytes)[at + h.usize], &size, 4);
                patched++;
            }
        ASSERT_EQ(patched, 1) << h.sig;
    }
}

class Unzip : public ::testing::Test
{
protected:
    ZmTempDir dir;
    std::string zip = dir.sub("pkg.zip");
    std::string out = dir.sub("ext/EXT");

    int run(std::vector<std::string> args, std::string *err, uint64_t cap = kGiB)
    {
        args.insert(args.begin(), "unzip");
        return zmUnzip(args, cap, err);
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

TEST_F(Unzip, AModeFromTheArchiveNeverLetsOthersWriteNorSetsAnId)
{
    // fchmod ignores the mask: the rule alone keeps others out, under the
    // programs' umask as under none.
    mode_t saved = umask(027);
    struct Case {
        ZmZipItem item;
        unsigned mode;
    } cases[] = {
        {{"open/", "", 040777}, 0755},
        {{"open/ksagent", "ELF", 0100777}, 0755},
        {{"shared.txt", "x", 0100666}, 0644},
        {{"idprog", "x", 0106777}, 0755},
        {{"sticky/", "", 041777}, 0755},
        {{"groupdir/", "", 042775}, 0755},
        // Narrower modes, and the owner's and group's bits, stay as packed.
        {{"own/", "", 040700}, 0700},
        {{"own/tool", "x", 0100750}, 0750},
        {{"readonly.txt", "x", 0100440}, 0440},
    };
    std::vector<ZmZipItem> items;
    // A file first, so that its folder is made before the folder's own entry.
    items.push_back({"sticky/inside.txt", "x", 0100644});
    for (const Case &c : cases)
        items.push_back(c.item);
    zmTestMakeZip(zip, items);
    std::string err;
    EXPECT_EQ(run({"-oq", zip, "-d", out}, &err), 1) << err;
    umask(saved);
    for (const Case &c : cases) {
        std::string name = c.item.name;
        if (name.back() == '/')
            name.pop_back();
        EXPECT_EQ(modeOf(out + "/" + name), c.mode)
            << c.item.name << std::oct << ": 0" << modeOf(out + "/" + name) << " from 0" << c.item.mode;
    }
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

TEST_F(Unzip, RefusesAnArchiveWhoseEntriesDeclareMoreThanTheCapInAll)
{
    // Each entry is below the cap; their sum counts.
    zmTestMakeZip(zip, {{"a/one.bin", std::string(400, '1'), 0},
                        {"a/two.bin", std::string(400, '2'), 0},
                        {"three.bin", std::string(400, '3'), 0}});
    std::string err;
    EXPECT_EQ(run({"-oq", zip, "-d", out}, &err, 1199), 0);
    EXPECT_NE(err.find("refused"), std::string::npos) << err;
    EXPECT_NE(err.find("1200 bytes"), std::string::npos) << err;
    EXPECT_NE(err.find("1199 bytes"), std::string::npos) << err;
    EXPECT_EQ(tree(dir.path()), std::vector<std::string>{"pkg.zip"}) << "nothing written";

    ASSERT_EQ(run({"-oq", zip, "-d", out}, &err, 1200), 1) << err;
    EXPECT_EQ(tree(out), (std::vector<std::string>{"a", "a/one.bin", "a/two.bin", "three.bin"}));
}

TEST_F(Unzip, AnEntryThatHoldsMoreThanItDeclaresEndsTheExtraction)
{
    std::filesystem::create_directories(out);
    zmTestWriteFile(out + "/kept.txt", "mine");
    const size_t real = 8u << 20;
    zmTestMakeZip(
        zip,
        {{"first.txt", "ok", 0}, {"sub/bomb.bin", std::string(real, '\0'), 0, true}, {"last.txt", "ok", 0}});
    std::string bytes = zmTestReadFile(zip);
    ASSERT_LT(bytes.size(), real / 100) << "a small archive that unpacks large";
    declareSize(&bytes, "sub/bomb.bin", 1000);
    zmTestWriteFile(zip, bytes);

    std::string err;
    uint64_t before = writtenByProcess();
    EXPECT_EQ(run({"-oq", zip, "-d", out}, &err), 0);
    uint64_t wrote = writtenByProcess() - before;
    EXPECT_NE(err.find("refused"), std::string::npos) << err;
    EXPECT_NE(err.find("sub/bomb.bin"), std::string::npos) << err;
    EXPECT_NE(err.find("1000 bytes"), std::string::npos) << err;
    EXPECT_LT(wrote, 1u << 20) << "stopped at the declared size, not at the end of the entry";
    EXPECT_EQ(tree(out), std::vector<std::string>{"kept.txt"}) << "what it wrote is gone, folders too";
}

// A file system of its own, so that its free space is known: a tmpfs, which
// only root may mount.
class UnzipOnSmallDisk : public Unzip
{
protected:
    void SetUp() override
    {
        std::string why = small.mount(disk, 80);
        if (!why.empty())
            GTEST_SKIP() << why;
    }
    std::string disk = dir.sub("disk");
    ZmTestSmallDisk small;
};

TEST_F(UnzipOnSmallDisk, TheCapIsTheFreeSpaceLess64MibWhenThatIsLess)
{
    // 80 MiB free: at most 16 MiB may unpack there, whatever the setting.
    zmTestMakeZip(zip, {{"big.bin", std::string(20u << 20, 'b'), 0, true}});
    std::string err;
    EXPECT_EQ(run({"-oq", zip, "-d", disk + "/ext/EXT"}, &err), 0);
    EXPECT_NE(err.find("refused"), std::string::npos) << err;
    EXPECT_NE(err.find(std::to_string(20u << 20) + " bytes"), std::string::npos) << err;
    EXPECT_NE(err.find("64 MiB"), std::string::npos) << err;
    EXPECT_TRUE(tree(disk).empty()) << "nothing written, not even the target";

    zmTestMakeZip(zip, {{"big.bin", std::string(12u << 20, 'b'), 0, true}});
    EXPECT_EQ(run({"-oq", zip, "-d", disk + "/ext/EXT"}, &err), 1) << err;
    EXPECT_EQ(std::filesystem::file_size(disk + "/ext/EXT/big.bin"), 12u << 20);
}

TEST_F(UnzipOnSmallDisk, AFailureForWantOfRoomTellsTheRoomItLacked)
{
    const std::string target = disk + "/ext/EXT";
    auto unzip = [&](uint64_t cap, ZmUnzipRoom *room) {
        std::string err;
        return zmUnzip({"unzip", "-oq", zip, "-d", target}, cap, &err, room);
    };
    ZmUnzipRoom room;
    // Above the cap: what the archive is; no room to wait for.
    zmTestMakeZip(zip, {{"a.bin", std::string(20u << 20, 'a'), 0, true}});
    EXPECT_EQ(unzip(1000, &room), 0);
    EXPECT_EQ(room.bytes, 0u);
    // Above the free space less 64 MiB (16 MiB) but within the cap.
    EXPECT_EQ(unzip(kGiB, &room), 0);
    EXPECT_EQ(room.bytes, 20u << 20);
    EXPECT_EQ(room.folder, target);
    EXPECT_EQ(zmUnzipHasRoom(room.folder, room.bytes), 0);
    EXPECT_EQ(zmUnzipHasRoom(room.folder, 12u << 20), 1);
    ASSERT_TRUE(small.leaveFree(70u << 20));
    EXPECT_EQ(zmUnzipHasRoom(room.folder, 12u << 20), 0);
    small.release();
    // Room enough, and no failure at all.
    zmTestMakeZip(zip, {{"a.bin", std::string(1u << 20, 'a'), 0, true}});
    room.bytes = 7;
    EXPECT_EQ(unzip(kGiB, &room), 1);
    EXPECT_EQ(room.bytes, 0u);
}

TEST_F(Unzip, ADiskThatFillsWhileWritingIsAFailureForWantOfRoom)
{
    // Room for the bytes, none for more than a few files.
    ZmTestSmallDisk small;
    std::string why = small.mount(dir.sub("disk"), 80, "nr_inodes=4");
    if (!why.empty())
        GTEST_SKIP() << why;
    std::vector<ZmZipItem> items;
    for (int i = 0; i < 8; i++)
        items.push_back({"f" + std::to_string(i), "data", 0});
    zmTestMakeZip(zip, items);
    std::string err;
    ZmUnzipRoom room;
    EXPECT_EQ(zmUnzip({"unzip", "-oq", zip, "-d", dir.sub("disk")}, kGiB, &err, &room), 0);
    EXPECT_NE(err.find(std::strerror(ENOSPC)), std::string::npos) << err;
    EXPECT_EQ(room.bytes, 32u);
    EXPECT_EQ(room.folder, dir.sub("disk"));

    // A corrupt archive is no want of room.
    zmTestWriteFile(zip, "PK\x03\x04 broken");
    room.bytes = 7;
    EXPECT_EQ(zmUnzip({"unzip", "-oq", zip, "-d", dir.sub("disk")}, kGiB, &err, &room), 0);
    EXPECT_EQ(room.bytes, 0u);
}
