// ksgateway: the gateway, as the service "Kestrune Gateway" or as a console
// tool (options.h).
#include "gateway/httptunnel/options.h"
#include "zm/platform/platform.h"

int main(int argc, char **argv)
{
    zmPlatSetSafeUmask();
    return gatewayMain(argc, argv);
}
