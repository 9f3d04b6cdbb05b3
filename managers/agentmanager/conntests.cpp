#include "managers/agentmanager/conntests.h"

bool zmConnTestPassed(const std::string &output)
{
    return output.find(ZM_CONN_PASSED) != std::string::npos;
}

bool zmAutoDetectResult(const std::string &output, std::string *host, std::string *port)
{
    if (output.empty())
        return false;
    size_t br = output.find("\r\n");
    if (br == std::string::npos || output.find("\r\n", br + 2) != std::string::npos)
        return false;
    std::string first = output.substr(0, br), second = output.substr(br + 2);
    if (first.size() <= 8 || second.size() <= 6)
        return false;
    *host = first.substr(8, 100);
    *port = second.substr(6, 100);
    return true;
}
