// Test helper: a Python snippet run with arguments (to read or make files
// the way another implementation does, e.g. archives with zipfile).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Its standard output; the code and the arguments are the test's own and
// must hold no single quote.
inline std::string zmTestPython(const std::string &code, const std::vector<std::string> &args = {})
{
    std::string cmd = "/usr/bin/python3 -c '" + code + "'";
    for (const std::string &a : args)
        cmd += " '" + a + "'";
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return "";
    char buf[512];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    return out;
}
