// ksagent: the monitoring agent, as the service "Kestrune Agent" or as a
// console tool (options.h), with the subsystems built into it connected.
#include "agent/app/options.h"
#include "agent/collect/collectwire.h"
#include "agent/collect/ports.h"
#include "agent/netcheck/netcheckwire.h"
#include "zm/platform/platform.h"

int main(int argc, char **argv)
{
    zmPlatSetSafeUmask();
    zmCollectConnect();
    zmOptionSetNetstatShow(zmNetstatShow);
    zmNetcheckConnect();
    return zmAgentMain(argc, argv);
}
