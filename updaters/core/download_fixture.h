// Test fixture of the download side: a gateway home on the fake clock, the
// web servers' stand-in (tests/peers/webfiles.py) over HTTPS with the test
// CA, the settings pointing at it, and the logs download.dbg, gwupdate.dbg.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/cabundle.h"
#include "common/crc32.h"
#include "common/files.h"
#include "common/home_fixture.h"
#include "common/log.h"
#include "tests/support/httppeer.h"
#include "tests/support/testenv.h"
#include "updaters/core/download.h"
#include "updaters/core/migrate.h"
#include "zm/platform/net.h"
#include "zm/platform/registry.h"

class ZmDownloadTest : public ZmHomeTest
{
protected:
    ZmDownloadTest() : web_("webfiles.py") {}

    void SetUp() override
    {
        ZmHomeTest::SetUp();
        zmLogSetStyle(ZM_LOG_FORCE_LF);
        ZmHttpPeer::trustCa();
        zmNetSetResolver(ZmHttpPeer::testNames);
        for (const char *d : {"log", "tmp", "tmp/support", "state", "override", "bundle", "support",
                              "migrate", "tmp/migrate"})
            zmTestWriteFile(path(std::string(d) + "/.keep"), "");
        openLog(&zmDbgDownload, "download.dbg");
        openLog(&mainLog_, "gwupdate.dbg");
        zmBundleListInit(&mainLog_);
        zmGetBundleUpdatesReset();
        zmMigrateReset();
        ASSERT_TRUE(web_.start({"--root", webRoot()}));
        settings.varId = "VAR7";
        settings.gatewayId = "GW0042";
        settings.customerId = "CUST9";
        settings.osId = "Win32_2003";
        settings.updateHost = "https://web.test:" + std::to_string(web_.port("https"));
        settings.supportHost = settings.updateHost;
        settings.mainLog = &mainLog_;
    }
    void TearDown() override
    {
        web_.stop();
        zmDebugRecFree(&zmDbgDownload);
        zmDebugRecFree(&zmDbgMigrate);
        zmDebugRecFree(&mainLog_);
        zmNetSetResolver(nullptr);
        zmCaBundleReload();
        ZmHomeTest::TearDown();
    }

    std::string webRoot() const { return files_.sub("web"); }
    // A scratch file outside the home and the web folder.
    std::string files(const std::string &rel) const { return files_.sub("scratch/" + rel); }
    // Publishes a file on the web side ("update16/x.zip", ...).
    void publish(const std::string &rel, const std::string &content) const
    {
        ASSERT_TRUE(zmTestWriteFile(webRoot() + "/" + rel, content));
    }
    // A fault of the stand-in for one published file ("" removes it).
    void fault(const std::string &rel, const std::string &what) const
    {
        std::string f = webRoot() + "/" + rel + ".fault";
        if (what.empty())
            std::remove(f.c_str());
        else
            zmTestWriteFile(f, what);
    }
    // A zip and its .sum under base ("update16/agent-Win32_XP").
    void publishBundle(const std::string &base, const std::string &content, const std::string &sum = "") const
    {
        publish(base + ".zip", content);
        publish(base + ".sum", sum.empty() ? std::to_string(crc(content)) + "\r\n" : sum);
    }
    // The entries a log gained since the last call for that log.
    std::string newLines(const std::string &rel)
    {
        std::string all = entries(rel);
        size_t &seen = seen_[rel];
        std::string out = all.substr(std::min(seen, all.size()));
        seen = all.size();
        return out;
    }
    size_t requests(const std::string &webPath) const { return web_.count(webPath); }
    const ZmHttpPeer &web() const { return web_; }
    static uint32_t crc(const std::string &content)
    {
        return zmCrc32Update(0, content.data(), content.size());
    }

    zmDownloadSettings settings;
    zmDebugRec *mainLog_ = nullptr;

private:
    ZmTestPlatformRoot root_;
    ZmTempDir files_;
    ZmHttpPeer web_;
    std::map<std::string, size_t> seen_;
};
