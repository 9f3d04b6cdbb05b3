#include "managers/agentmanager/cfgfile.h"

#include <gtest/gtest.h>

#include <map>

#include "common/remotecfg.h"

namespace
{

ZmCfgValues sample()
{
    ZmCfgValues v;
    v.clientId = "00:11:22:33:44:55";
    v.varId = "VAR1";
    v.computer = "host one";
    v.customerId = "CUST";
    v.gwIp = "gw.example";
    v.gwPort = "29080";
    v.upIp = "gw.example";
    v.upPort = "29080";
    return v;
}

TEST(CfgFile, ParseEdgeCases)
{
    const std::string v150(150, 'v');
    struct Case {
        std::string text;
        std::optional<std::string> clientId, gwPort;
        std::optional<bool> autoDetect;
        std::vector<std::string> other;
    } cases[] = {
        // A lower-case key is no key of the manager's; it stays in the file.
        {"id:low\r\nID:up\r\n", "up", {}, {}, {"id:low"}},
        // Lines ending in a line feed alone are lines too (the agent writes so).
        {"ID:a\nSP:1\nAD:TRUE\n", "a", "1", true, {}},
        {"ID:a\r\nSP:1", "a", "1", {}, {}},
        // A value is kept whole, however long.
        {"ID:" + v150 + "\r\n", v150, {}, {}, {}},
        {"AD:True\r\n", {}, {}, true, {}},
        {"AD:true\r\n", {}, {}, true, {}},
        // "1" is on for the agent's reader too.
        {"AD:1\r\n", {}, {}, true, {}},
        {"AD:yes\r\n", {}, {}, false, {}},
        {"AD:\r\n", {}, {}, false, {}},
        {"ID:\r\n", "", {}, {}, {}},
        {"ID:1\r\nID:2\r\n", "2", {}, {}, {}},
        {"P8:x\r\n// comment\r\n\r\nab\r\nP5:y\r\n", {}, {}, {}, {"P8:x", "// comment", "ab", "P5:y"}},
        {"", {}, {}, {}, {}},
        // Only one CR is the line end's; a CR or NUL inside is a character.
        {"ID:a\r\r\nSP:1\r", "a\r", "1", {}, {}},
        {"ID:a\rb\r\n", "a\rb", {}, {}, {}},
        {std::string("ID:a\0b\r\nZZ:c\0d\r\n", 16),
         std::string("a\0b", 3),
         {},
         {},
         {std::string("ZZ:c\0d", 6)}},
        // No line is too long, and lines of no key are kept whatever they hold.
        {"ID:" + std::string(2000, 'i') + "\r\n" + std::string(2000, 'x') + "\r\n",
         std::string(2000, 'i'),
         {},
         {},
         {std::string(2000, 'x')}},
        {"I\r\n//ID:x\r\nsp:2\r\n", {}, {}, {}, {"I", "//ID:x", "sp:2"}},
    };
    for (const Case &c : cases) {
        ZmCfgParsed p = zmCfgParse(c.text);
        EXPECT_EQ(p.clientId, c.clientId) << c.text;
        EXPECT_EQ(p.gwPort, c.gwPort) << c.text;
        EXPECT_EQ(p.autoDetect, c.autoDetect) << c.text;
        EXPECT_EQ(p.otherLines, c.other) << c.text;
    }
}

TEST(CfgFile, BuildWritesTheUpdateKeysOnlyWhereTheyDiffer)
{
    ZmCfgValues v = sample();
    const std::string head = "ID:00:11:22:33:44:55\r\nCN:host one\r\nCU:CUST\r\nDE:VAR1\r\nSV:gw.example\r\n"
                             "SP:29080\r\n";
    EXPECT_EQ(zmCfgBuild(v, {}), head + "AD:FALSE\r\n");
    v.autoDetect = true;
    v.upPort = "29081";
    EXPECT_EQ(zmCfgBuild(v, {"P8:x", "// c"}), head + "AD:TRUE\r\nUP:29081\r\nP8:x\r\n// c\r\n");
    v.upIp = "up.example";
    EXPECT_EQ(zmCfgBuild(v, {}), head + "AD:TRUE\r\nUS:up.example\r\nUP:29081\r\n");
}

TEST(CfgFile, CompareNamesTheServicesConcerned)
{
    struct Case {
        const char *what;
        void (*edit)(ZmCfgValues &);
        bool agent, updater;
    } cases[] = {
        {"nothing", [](ZmCfgValues &) {}, false, false},
        {"client id", [](ZmCfgValues &v) { v.clientId += "x"; }, true, false},
        {"var id", [](ZmCfgValues &v) { v.varId += "x"; }, true, false},
        {"computer", [](ZmCfgValues &v) { v.computer += "x"; }, true, false},
        {"customer", [](ZmCfgValues &v) { v.customerId += "x"; }, true, false},
        {"auto", [](ZmCfgValues &v) { v.autoDetect = true; }, true, false},
        {"gateway host", [](ZmCfgValues &v) { v.gwIp += "x"; }, true, true},
        {"gateway port", [](ZmCfgValues &v) { v.gwPort += "1"; }, true, true},
        {"update host", [](ZmCfgValues &v) { v.upIp += "x"; }, false, true},
        {"update port", [](ZmCfgValues &v) { v.upPort += "1"; }, false, true},
        {"case", [](ZmCfgValues &v) { v.varId = "var1"; }, true, false},
    };
    for (const Case &c : cases) {
        ZmCfgValues now = sample();
        c.edit(now);
        ZmCfgChange ch = zmCfgCompare(sample(), now);
        EXPECT_EQ(ch.changed, c.agent || c.updater) << c.what;
        EXPECT_EQ(ch.restartAgent, c.agent) << c.what;
        EXPECT_EQ(ch.restartUpdater, c.updater) << c.what;
    }
}

TEST(CfgFile, FirstEmptyFieldInOrder)
{
    ZmCfgValues v = sample();
    EXPECT_FALSE(zmCfgFirstEmpty(v));
    v.upPort = "";
    EXPECT_STREQ(zmCfgFirstEmpty(v)->title, "Invalid Update Port");
    v.gwIp = "";
    EXPECT_STREQ(zmCfgFirstEmpty(v)->text, "Gateway Hostname/IP cannot be left blank.");
    v.clientId = "";
    EXPECT_STREQ(zmCfgFirstEmpty(v)->title, "Invalid Client ID");
}

// The agent's file through the shared model, as the agent writes and reads it.
TEST(CfgFile, TheAgentsFileLoadsAndTheAgentsReaderGetsTheSavedSettingsBack)
{
    zmRemoteCfgValues agent{"CID1", "pc", "VAR1", "10.0.0.5", "29080", "TRUE", "CUST", "10.0.0.6", "29081"};
    ZmCfgParsed p = zmCfgParse(zmRemoteCfgText(agent, {"P8:keep me"}, zmRemoteCfgAgentWriter));
    EXPECT_EQ(p.clientId, "CID1");
    EXPECT_EQ(p.computer, "pc");
    EXPECT_EQ(p.varId, "VAR1");
    EXPECT_EQ(p.customerId, "CUST");
    EXPECT_EQ(p.gwIp, "10.0.0.5");
    EXPECT_EQ(p.gwPort, "29080");
    EXPECT_EQ(p.autoDetect, true);
    EXPECT_EQ(p.upIp, "10.0.0.6");
    EXPECT_EQ(p.upPort, "29081");
    EXPECT_EQ(p.otherLines, std::vector<std::string>{"P8:keep me"});

    ZmCfgValues v{"NEWID", "VAR2", "pc2", "CUST2", "gw2", "29090", "gw2", "29091", false};
    const std::string saved = zmCfgBuild(v, p.otherLines);
    const std::vector<zmRemoteCfgLine> lines = zmRemoteCfgRead(saved, zmRemoteCfgAgentReader);
    std::map<std::string, std::string> settings;
    for (const zmRemoteCfgLine &line : lines) {
        EXPECT_EQ(line.kind, zmRemoteCfgKind::Setting) << line.text;
        settings[line.key] = line.value;
    }
    EXPECT_EQ(settings, (std::map<std::string, std::string>{{"ID", "NEWID"},
                                                            {"CN", "pc2"},
                                                            {"CU", "CUST2"},
                                                            {"DE", "VAR2"},
                                                            {"SV", "gw2"},
                                                            {"SP", "29090"},
                                                            {"AD", "FALSE"},
                                                            {"UP", "29091"},
                                                            {"P8", "keep me"}}));
    // The agent's own rewrite keeps the updater's line the manager kept.
    EXPECT_EQ(zmRemoteCfgKept(lines, zmRemoteCfgAgentReader, zmRemoteCfgAgentWriter),
              std::vector<std::string>{"P8:keep me"});
}

} // namespace
