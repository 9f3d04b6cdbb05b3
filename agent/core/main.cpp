// ksagent: the monitoring agent, as the service "Kestrune Agent" or as a
// console tool (options.h).
#include "agent/core/options.h"

int main(int argc, char **argv)
{
    return zmAgentMain(argc, argv);
}
