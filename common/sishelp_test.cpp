#include "common/sishelp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string>

#include "common/home_fixture.h"
#include "common/sissettings.h"
#include "common/strings.h"
#include "zm/platform/clock.h"

TEST(SisHelp, KeyValueLookup)
{
    struct Case {
        const char *text, *key, *value;
        int found;
    } cases[] = {
        {"a=1\r\nname=robot\r\n", "name", "robot\r", 1}, // CR LF lines keep the CR
        {"  name=x y \nother=2\n", " name ", "x y ", 1},
        {"xname=1\nname=2\n", "name", "1", 1}, // the first line containing "name="
        {"name\nname = 3\n", "name", "", 0},
        {"", "a", "", 0},
    };
    for (const Case &c : cases) {
        char value[64] = "junk";
        EXPECT_EQ(zmKeyValueLookup(c.text, c.key, value, sizeof value), c.found) << c.text;
        EXPECT_STREQ(value, c.value) << c.text;
    }
    char small[4];
    zmKeyValueLookup("k=abcdef\n", "k", small, sizeof small);
    EXPECT_STREQ(small, "abc");
}

TEST(SisHelp, TextBetweenAndChop)
{
    char out[32];
    EXPECT_EQ(zmTextBetween("a[b]c", "[", "]", out, sizeof out), 1);
    EXPECT_STREQ(out, "b");
    EXPECT_EQ(zmTextBetween("a[b", "[", "]", out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    char t[] = "ab";
    zmChopLast(t);
    EXPECT_STREQ(t, "a");
}

TEST(SisHelp, OsMajor)
{
    struct Case {
        const char *id, *major;
    } cases[] = {{"Win32_XP", "Win32"},
                 {"Linux_2.6", "Linux"},
                 {"LinuxX", "Linux"},
                 {"A+_B_C", "A+_B"},
                 {"plain", "plain"}};
    for (const Case &c : cases) {
        char *m = zmOsMajorFromOsId(c.id);
        EXPECT_STREQ(m, c.major) << c.id;
        std::free(m);
    }
}

TEST(SisHelp, ScrambleRoundTripOfTheSisterForm)
{
    ZmTestPlatformRoot root;
    zmSisSettingsReload();
    zmScrambleForm form = zmSisScrambleForm();
    std::string all;
    for (int i = 1; i < 256; ++i)
        all += static_cast<char>(i);
    for (const std::string &text : {std::string("user:pa ss"), std::string(682, '~'), all}) {
        char *s = zmTextScramble(text.c_str(), form);
        ASSERT_NE(s, nullptr) << text.size();
        EXPECT_EQ(std::strlen(s), 3 * text.size());
        char *back = zmTextUnscramble(s, form);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(std::string(back), text);
        std::free(s);
        std::free(back);
    }
    EXPECT_EQ(zmTextScramble(std::string(683, 'a').c_str(), form), nullptr) << "over 2047 digits";
}

class SisTimers : public ZmHomeTest
{
};

TEST_F(SisTimers, DueOnTheMonotonicClock)
{
    zmTimer t;
    int64_t now = zmTickSeconds();
    EXPECT_EQ(zmTimeIsDue(&t, now), 1) << "never set";
    zmNextTimeAdd(&t, now, 60);
    EXPECT_EQ(zmTimeIsDue(&t, zmTickSeconds()), 0);
    zmPlatClockAdvance(59 * 1000);
    EXPECT_EQ(zmTimeIsDue(&t, zmTickSeconds()), 0);
    zmPlatClockSetWall(0); // the wall clock going back changes nothing
    zmPlatClockAdvance(1000);
    EXPECT_EQ(zmTimeIsDue(&t, zmTickSeconds()), 1);
}

TEST_F(SisTimers, FileCrcAndArguments)
{
    write("empty", "");
    write("crlf", "a\r\nb\r\n");
    write("lf", "a\nb\n");
    EXPECT_EQ(zmFileCrc32(path("empty").c_str(), 0), 0u);
    EXPECT_EQ(zmFileCrc32(path("crlf").c_str(), 0), zmFileCrc32(path("lf").c_str(), 1)) << "text mode";
    EXPECT_NE(zmFileCrc32(path("crlf").c_str(), 1), zmFileCrc32(path("lf").c_str(), 1));
    EXPECT_EQ(zmFileCrc32(path("missing").c_str(), 0), 0xFFFFFFFFu);
    EXPECT_EQ(zmFileCrc32(nullptr, 0), 0xFFFFFFFFu);
    char a0[] = "p", a1[] = "-t", a2[] = "7", a3[] = "-z", a4[] = "0";
    char *argv[] = {a0, a1, a2, a3, a4};
    EXPECT_EQ(zmArgGetInt(5, argv, "-t", 3), 7);
    EXPECT_EQ(zmArgGetInt(5, argv, "-z", 3), 3);
    EXPECT_EQ(zmArgGetInt(5, argv, "0", 3), 3);
    EXPECT_EQ(zmArgGetInt(5, argv, "-q", 3), 3);
}

TEST_F(SisTimers, TcpConnectToAListenerAndToAClosedPort)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
    int port = ntohs(a.sin_port);
    char err[256] = "";
    ZmSocket s = zmTcpConnect("127.0.0.1", port, 1, err);
    EXPECT_TRUE(zmNetIsValid(s)) << err;
    zmTcpClose(&s);
    close(listener);

    int64_t before = zmPlatMonoMs();
    s = zmTcpConnect("127.0.0.1", port, 3, err);
    EXPECT_FALSE(zmNetIsValid(s));
    std::string prefix = "Error in connecting to 127.0.0.1:" + std::to_string(port) + ". ";
    EXPECT_EQ(std::string(err).substr(0, prefix.size()), prefix);
    EXPECT_GT(std::strlen(err), prefix.size()) << "the system's reason follows";
    EXPECT_EQ(zmPlatMonoMs() - before, 2000) << "three tries 1 s apart";
}
