// The troubleshooting lists and the console tests of the gateway manager,
// without widgets:
//   zmGwNormalizeList   a list's entries trimmed, empty ones dropped, each
//                       ended by CR LF ("" when none is left)
//   zmGwListIpValid     an entry the gateway updater keeps in its IP list
//   zmGwReportPassed    the verdict of a report file: its last line
//   zmGwUpdateTarget    host and port the updater's test connects to
//   zmGwGatewayTestArgs, zmGwUpdaterLinkArgs, zmGwSupportArgs   the argument
//                       vectors, each value one argument
//   zmGwSupportTests    the tests of a component ("Gateway", "Gateway Update")
//   zmGwRunReport       runs a program that writes its report into a file
//                       and returns that file's text
// The proxy login and password never reach a command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "managers/gatewaymanager/gwini.h"

std::string zmGwNormalizeList(const std::string &text);
// A dotted quad with parts 0 to 254: the updater drops any other entry,
// 255 included, so the manager refuses it rather than save it to no effect.
bool zmGwListIpValid(const std::string &entry);
// The last line (a final line break ends it) contains "Passed"; an empty
// report fails.
bool zmGwReportPassed(const std::string &report);

struct ZmGwTarget {
    std::string host, port;
};
ZmGwTarget zmGwUpdateTarget(const ZmGwValues &v);

std::vector<std::string> zmGwGatewayTestArgs(const ZmGwValues &v, const std::string &outFile);
std::vector<std::string> zmGwUpdaterLinkArgs(const ZmGwValues &v);
std::vector<std::string> zmGwSupportArgs(const std::string &component, const std::string &test,
                                         const ZmGwValues &v, const std::string &outFile);
const std::vector<std::string> &zmGwSupportTests(const std::string &component);

// Deletes a report left by an earlier run, runs exe (argument vector, no
// shell, its home as working folder) until it ends, then reads and deletes
// the report. nullopt when no report was written; *err says why the program
// could not run, if it could not.
std::optional<std::string> zmGwRunReport(const std::string &exe, const std::vector<std::string> &args,
                                         const std::string &reportPath, std::string *err = nullptr);
