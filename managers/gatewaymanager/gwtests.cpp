#include "managers/gatewaymanager/gwtests.h"

#include <fstream>
#include <iterator>
#include <unistd.h>

#include "common/lines.h"
#include "common/strings.h"
#include "managers/lib/functionsform.h"
#include "zm/platform/launch.h"

std::string zmGwNormalizeList(const std::string &text)
{
    std::string out;
    // The box gives LF, the file CR LF: both end an entry.
    for (const std::string &piece : zmLines(text + "\r\n", zmLineEnd::OneCr)) {
        std::string entry = ZmFunctionsForm::zmTrimBlanks(piece);
        if (!entry.empty())
            out += entry + "\r\n";
    }
    return out;
}

bool zmGwListIpValid(const std::string &entry)
{
    char err[256] = "";
    return ZmFunctionsForm::zmIsValidIp(entry) && zmIsDottedQuad(entry.c_str(), err) == 1;
}

bool zmGwReportPassed(const std::string &report)
{
    std::string text = report;
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    size_t cut = text.find_last_of('\n');
    std::string last = cut == std::string::npos ? text : text.substr(cut + 1);
    return last.find("Passed") != std::string::npos;
}

ZmGwTarget zmGwUpdateTarget(const ZmGwValues &v)
{
    if (v.updateCheck)
        return {"127.0.0.1", v.listenPort};
    return {v.remoteServer, v.remotePort};
}

std::vector<std::string> zmGwGatewayTestArgs(const ZmGwValues &v, const std::string &outFile)
{
    std::vector<std::string> args = {"-isconnect", outFile, v.varId, v.customerId, v.gatewayId, v.serverUrl};
    if (v.useProxy)
        args.push_back(v.proxyServer + ":" + v.proxyPort);
    return args;
}

std::vector<std::string> zmGwUpdaterLinkArgs(const ZmGwValues &v)
{
    ZmGwTarget t = zmGwUpdateTarget(v);
    return {"-connect", t.host, t.port};
}

std::vector<std::string> zmGwSupportArgs(const std::string &component, const std::string &test,
                                         const ZmGwValues &v, const std::string &outFile)
{
    if (test == "version")
        return {"-v", outFile};
    if (test == "connect" && component == "Gateway")
        return zmGwGatewayTestArgs(v, outFile);
    if (test == "connect") {
        ZmGwTarget t = zmGwUpdateTarget(v);
        return {"-connect", t.host, t.port, v.varId, v.customerId, outFile};
    }
    return {"-" + test, outFile};
}

const std::vector<std::string> &zmGwSupportTests(const std::string &component)
{
    static const std::vector<std::string> gateway = {"connect", "version"};
    static const std::vector<std::string> updater = {"connect", "fileid", "version"};
    static const std::vector<std::string> none;
    if (component == "Gateway")
        return gateway;
    return component == "Gateway Update" ? updater : none;
}

std::optional<std::string> zmGwRunReport(const std::string &exe, const std::vector<std::string> &args,
                                         const std::string &reportPath, std::string *err)
{
    // A report of an earlier run (a program that did not start, a manager
    // that ended during a test) must not pass for this run's.
    ::unlink(reportPath.c_str());
    ZmLaunchSpec spec;
    spec.argv.push_back(exe);
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.workDir = ZmFunctionsForm::zmGetParentDir(exe);
    ZmLaunchResult result;
    std::string launchErr;
    if (zmLaunchRun(spec, -1, &result, &launchErr) != 1 && err)
        *err = launchErr;
    std::ifstream in(reportPath, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    ::unlink(reportPath.c_str());
    return text;
}
