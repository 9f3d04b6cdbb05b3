// The two test links against the real programs: ksgateway -isconnect against
// the tunnel servlet stand-in, and ksgwupdater -connect through the running
// gateway, which relays it to the same servlet.
#include <filesystem>
#include <unistd.h>

#include "managers/gatewaymanager/mainform_fixture.h"
#include "tests/support/localdns.h"
#include "tests/support/servletpeer.h"
#include "zm/platform/launch.h"

namespace
{

class ZmGwRealProgramsTest : public ZmGwFormTest
{
protected:
    void TearDown() override
    {
        if (gatewayRun.pid) {
            zmLaunchKill(&gatewayRun);
            zmLaunchClose(&gatewayRun);
        }
        ZmGwFormTest::TearDown();
    }
    void installReal()
    {
        for (const char *exe : {ZM_GW_EXE, ZM_GWUP_EXE})
            std::filesystem::copy_file(zmTestBinDir() + "/" + exe, home.sub(exe));
    }
    // ksgateway -n in its home, until it has had the server's '#' answer.
    bool startGateway()
    {
        ZmLaunchSpec spec;
        spec.argv = {home.sub(ZM_GW_EXE), "-n"};
        spec.workDir = home.path();
        spec.outFile = home.sub("console.out");
        spec.errToOut = true;
        std::string err;
        if (!zmLaunchStart(spec, &gatewayRun, &err))
            return false;
        for (int i = 0; i < 1500; ++i) {
            if (zmTestReadFile(home.sub("gateway.dbg")).find("Packet remover thread started") !=
                std::string::npos)
                return true;
            usleep(20000);
        }
        return false;
    }
    ZmLaunchChild gatewayRun;
};

TEST_F(ZmGwRealProgramsTest, BothLinksPassAgainstTheRealPrograms)
{
    ZmServletPeer servlet;
    ASSERT_TRUE(servlet.start({"--answer", "?=b:"}));
    int port = zmTestFreePort();
    registerHome();
    installReal();
    zmTestWriteFile(home.sub("gateway.ini"), "serverurl=" + servlet.url() +
                                                 "\r\nlistenport=" + std::to_string(port) +
                                                 "\r\nsocktimeout=5000\r\ndebug=y\r\ngatewayid=GW 7\r\n"
                                                 "varid=VAR 7\r\ncustomerid=CUST7\r\nuseproxy=n\r\n"
                                                 "proxyserver=unused:1\r\nproxypassword=never-passed\r\n");
    ASSERT_TRUE(startManager());
    prompter.shown.clear();

    click(form->GwConnLabel);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].title, "Connection Successful") << prompter.shown[0].text;
    EXPECT_EQ(prompter.shown[0].text.rfind("Using URL:" + servlet.url() + "\n", 0), 0u)
        << prompter.shown[0].text;
    EXPECT_EQ(prompter.shown[0].text.find("never-passed"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(home.sub("vb2.txt")));
    auto requests = servlet.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back()["cmd"], "!");
    EXPECT_EQ(requests.back()["text"], std::string("VAR 7\0CUST7", 11));

    ASSERT_TRUE(startGateway()) << zmTestReadFile(home.sub("console.out"));
    prompter.shown.clear();
    ASSERT_TRUE(form->updateCheck->isChecked());
    click(form->UpConnLabel);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].title, "Connection Successful") << prompter.shown[0].text;
    EXPECT_NE(prompter.shown[0].text.find("   Port:       '" + std::to_string(port) + "'"), std::string::npos)
        << prompter.shown[0].text;
}

} // namespace
