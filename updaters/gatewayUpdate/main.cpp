// ksgwupdater: the gateway updater, as the service "Kestrune Gateway
// Updater" or a console program (options.h).
#include "updaters/gatewayUpdate/options.h"
#include "zm/platform/platform.h"

int main(int argc, char **argv)
{
    zmPlatSetSafeUmask();
    return zmGwUpdaterMain(argc, argv);
}
