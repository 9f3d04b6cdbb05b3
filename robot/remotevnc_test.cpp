// The stored VNC password form against the bytes x11vnc's own encoder
// writes, and the settings it lives in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "common/home_fixture.h"
#include "common/sisreg.h"
#include "common/strings.h"
#include "robot/remotevnc.h"
#include "tests/support/testenv.h"
#include "zm/platform/launch.h"

namespace
{

std::string hex(const ZmVncBytes &b)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// x11vnc -storepasswd is an encoder of its own: the file holds the 8 bytes.
std::string x11vncForm(const std::string &password, const ZmTempDir &dir)
{
    std::string file = dir.sub("passwd");
    unlink(file.c_str());
    ZmLaunchSpec spec;
    spec.argv = {"/usr/bin/x11vnc", "-storepasswd", password, file};
    ZmLaunchResult result;
    std::string error;
    zmLaunchRun(spec, 20000, &result, &error);
    std::string bytes = zmTestReadFile(file);
    ZmVncBytes b{};
    if (bytes.size() != 8)
        return "x11vnc wrote " + std::to_string(bytes.size()) + " bytes";
    std::copy(bytes.begin(), bytes.end(), b.begin());
    return hex(b);
}

} // namespace

TEST(VncPassword, FormMatchesX11vncAndDecodesBack)
{
    if (access("/usr/bin/x11vnc", X_OK) != 0)
        GTEST_SKIP() << "x11vnc is not installed";
    ZmTempDir dir;
    const struct {
        std::string password, decoded;
    } cases[] = {
        {"", ""},
        {"a", "a"},
        {"abcdefgh", "abcdefgh"},
        {"abcdefghi", "abcdefgh"}, // only the first 8 count
        {"P@ss w0r", "P@ss w0r"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("password '" + c.password + "'");
        ZmVncBytes stored = zmVncPasswordForm(c.password);
        EXPECT_EQ(hex(stored), x11vncForm(c.password, dir));
        ZmVncBytes plain = zmVncPasswordDecode(stored);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(plain.data()), c.decoded.size()), c.decoded);
        EXPECT_EQ(std::count(plain.begin() + c.decoded.size(), plain.end(), 0),
                  static_cast<long>(8 - c.decoded.size()));
    }
}

class VncSettings : public ZmHomeTest
{
};

TEST_F(VncSettings, PasswordPortAndDefaultsFile)
{
    std::string got;
    EXPECT_EQ(zmVncGetPassword(&got), 0);
    EXPECT_EQ(zmVncGetPort(), 0);
    std::string err;
    EXPECT_EQ(zmVncImportDefaults(&err), 0);
    EXPECT_EQ(err, "Missing default registry entry file!");

    // The defaults file as the package ships it, CR LF lines; "secret12".
    ZmVncBytes form = zmVncPasswordForm("secret12");
    char bytes[40];
    std::snprintf(bytes, sizeof bytes, "%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x", form[0], form[1], form[2],
                  form[3], form[4], form[5], form[6], form[7]);
    ASSERT_TRUE(write("ksvncservice.reg", std::string("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\") + ZM_VNC_KEY +
                                              "]\r\n\"Password\"=hex:" + bytes +
                                              "\r\n\"RfbPort\"=dword:0000170c\r\n"));
    ASSERT_EQ(zmVncImportDefaults(&err), 1);
    EXPECT_EQ(zmVncGetPort(), 5900);
    ASSERT_EQ(zmVncGetPassword(&got), 1);
    EXPECT_EQ(got, "secret12");

    ZmTempDir out;
    zmConsoleReset();
    EXPECT_EQ(zmVncSetPassword("new", out.sub("o.txt").c_str()), 1);
    ASSERT_EQ(zmVncGetPassword(&got), 1);
    EXPECT_EQ(got, "new");
    uint8_t raw[8];
    ASSERT_EQ(zmRegReadValue(ZM_HKEY_LOCAL_MACHINE, ZM_VNC_KEY, "Password", raw, 8), 1);
    EXPECT_EQ(hex(ZmVncBytes{raw[0], raw[1], raw[2], raw[3], raw[4], raw[5], raw[6], raw[7]}),
              hex(zmVncPasswordForm("new")));
    zmVncSetDefaults(out.sub("o.txt").c_str());
    EXPECT_EQ(zmTestReadFile(out.sub("o.txt")),
              "Successfully set new password.\nSuccessfully set default registry settings.\n");
    ASSERT_EQ(zmVncGetPassword(&got), 1);
    EXPECT_EQ(got, "secret12");
}
