#include "robot/params.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

#include "common/base64.h"
#include "common/home_fixture.h"
#include "common/log.h"

namespace
{

// The command web-service peer's own encryption of a value.
std::string peerEncrypt(const std::string &text)
{
    ZmTempDir dir;
    pid_t pid = zmTestSpawn(
        {"/usr/bin/python3", zmTestSourceDir() + "/tests/peers/cmdws.py", "--encrypt", text}, dir.sub("out"));
    int status = 0;
    waitpid(pid, &status, 0);
    std::string out = zmTestReadFile(dir.sub("out"));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

std::string nv(const std::string &name, const std::string &value)
{
    return "<NV><N>" + name + "</N><V>" + value + "</V></NV>";
}

} // namespace

TEST(CmdParam, LookupTable)
{
    const std::string block = nv("Host", "a&lt;b&gt;&amp;c&#37;") + nv("Empty", "") + nv("Port", "80");
    // A value the sender did not escape holds the only "<N>Inner</N>".
    const std::string inner = nv("Note", "<N>Inner</N><V>9</V>");
    // Escaped, it is longer than the buffer; plain, it fits.
    std::string amps;
    for (int i = 0; i < 100; ++i)
        amps += "&amp;";
    const std::string escapedLong = nv("Amps", amps), hundredAmps(100, '&');
    struct Case {
        const char *what, *params, *name;
        size_t size;
        int found;
        const char *value;
    } cases[] = {
        {"found and unescaped", block.c_str(), "Host", 256, 1, "a<b>&c%"},
        {"absent", block.c_str(), "Missing", 256, 0, ""},
        {"empty value", block.c_str(), "Empty", 256, 1, ""},
        {"empty block", "", "Host", 256, 1, ""},
        {"empty name", block.c_str(), "", 256, 1, ""},
        {"no room", block.c_str(), "Host", 1, 1, ""},
        {"cut to the buffer", block.c_str(), "Port", 2, 1, "8"},
        {"name inside another value", inner.c_str(), "Inner", 256, 1, "9"},
        {"no closing V", "<NV><N>A</N><V>x", "A", 256, 0, ""},
        {"cut after unescaping", escapedLong.c_str(), "Amps", 256, 1, hundredAmps.c_str()},
    };
    for (const Case &c : cases) {
        char buf[256] = "junk";
        EXPECT_EQ(zmCmdParam(c.params, c.name, buf, c.size, 0), c.found) << c.what;
        if (c.size > 0) {
            EXPECT_STREQ(buf, std::string(c.value).substr(0, c.size - 1).c_str()) << c.what;
        }
    }
}

TEST(CmdParam, AllocFormAndAbsence)
{
    std::string block = nv("a", "1&amp;2");
    char *v = zmCmdParamAlloc(block.c_str(), "a", 0);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "1&2");
    std::free(v);
    EXPECT_EQ(zmCmdParamAlloc(block.c_str(), "b", 0), nullptr);
    EXPECT_EQ(zmCmdParamAlloc("", "a", 0), nullptr);
}

class CmdParamEncrypted : public ZmHomeTest
{
};

TEST_F(CmdParamEncrypted, ValuesThePeerEncrypted)
{
    struct Case {
        const char *what;
        std::string plain;
    } cases[] = {
        {"short", "C:\\Temp\\x.txt"},
        {"exactly one block", "0123456789abcdef"},
        {"escaped by the sender", "a&lt;b&gt;&#37;"},
        {"several blocks", std::string(100, 'q')},
    };
    for (const Case &c : cases) {
        std::string block = nv("Path", peerEncrypt(c.plain));
        char buf[512];
        ASSERT_EQ(zmCmdParam(block.c_str(), "Path", buf, sizeof buf, 1), 1) << c.what;
        std::string expect = c.plain == "a&lt;b&gt;&#37;" ? "a<b>%" : c.plain;
        EXPECT_EQ(std::string(buf), expect) << c.what;
        char *v = zmCmdParamAlloc(block.c_str(), "Path", 1);
        EXPECT_EQ(std::string(v ? v : "(null)"), expect) << c.what;
        std::free(v);
    }
    // A value longer than the handler's buffer once encrypted: decrypted whole,
    // then its plain text cut to the buffer.
    for (size_t length : {200, 300}) {
        std::string block = nv("Parameters", peerEncrypt(std::string(length, 'a')));
        char small[256];
        ASSERT_EQ(zmCmdParam(block.c_str(), "Parameters", small, sizeof small, 1), 1) << length;
        EXPECT_EQ(std::string(small), std::string(std::min<size_t>(length, 255), 'a')) << length;
    }
    // With the switch off the same block is taken as it stands.
    std::string enc = peerEncrypt("abc");
    char buf[256];
    zmCmdParam(nv("P", enc).c_str(), "P", buf, sizeof buf, 0);
    EXPECT_EQ(std::string(buf), enc);
}

TEST_F(CmdParamEncrypted, OverLongValueIsRefusedAndLogged)
{
    zmDebugRec *log = nullptr;
    openLog(&log, "robot.dbg");
    zmParamSetLog(&log);
    std::string big(ZM_PARAM_BLOCK + 16, 'z');
    char *b64 =
        zmBase64Encode(reinterpret_cast<const unsigned char *>(big.data()), static_cast<int>(big.size()));
    char *v = zmCmdParamAlloc(nv("Big", b64).c_str(), "Big", 1);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "");
    std::free(v);
    std::free(b64);
    EXPECT_NE(
        entries("log/robot.dbg").find("zmCmdParam(): Value of 'Big' is 65552 bytes, over the limit of 65536"),
        std::string::npos);
    // A full block whose plain text holds no zero byte ends at the block's end.
    std::string full(ZM_PARAM_BLOCK, 'y');
    b64 = zmBase64Encode(reinterpret_cast<const unsigned char *>(full.data()), static_cast<int>(full.size()));
    EXPECT_LE(zmParamDecrypt(b64, "Full").size(), ZM_PARAM_BLOCK);
    std::free(b64);
    zmParamSetLog(nullptr);
    zmDebugRecFree(&log);
}

TEST(ParamSecret, NamesAndMasking)
{
    for (const char *name : {"pwd", "AdminPassword", "MySecret", "userPWD"})
        EXPECT_EQ(zmParamNameIsSecret(name), 1) << name;
    for (const char *name : {"user", "host", "pw", ""})
        EXPECT_EQ(zmParamNameIsSecret(name), 0) << name;
    std::string block = nv("user", "bob") + nv("Password", "hunter2") + nv("secretKey", "k");
    EXPECT_EQ(zmCmdParamsMasked(block.c_str()),
              nv("user", "bob") + nv("Password", ZM_PARAM_MASK) + nv("secretKey", ZM_PARAM_MASK));
    std::string page = "<Command><Parameters>" + nv("pwd", "x") + "</Parameters></Command>";
    EXPECT_EQ(zmCmdParamsMasked(page.c_str()).find(">x<"), std::string::npos);
}

class ParamLog : public ZmHomeTest
{
};

TEST_F(ParamLog, ProductScriptParametersMasked)
{
    zmDebugRec *log = nullptr;
    openLog(&log, "w.dbg");
    zmCmdParameterLogWithProtection(&log, "\"user=bob\" \"db_pwd=s3cret\" \"flag\" \"\"");
    EXPECT_EQ(entries("log/w.dbg"), "zmCmdParameterLogWithProtection(): Product Script Parameters:\n"
                                    "zmCmdParameterLogWithProtection():  'user=bob'\n"
                                    "zmCmdParameterLogWithProtection():  'db_pwd=xxxxxxxx'\n"
                                    "zmCmdParameterLogWithProtection():  'flag'\n");
    zmDebugRecFree(&log);
}
