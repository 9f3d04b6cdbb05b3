// ksagupdater: the agent updater, a console program (options.h).
#include "updaters/agentUpdate/options.h"
#include "zm/platform/platform.h"

int main(int argc, char **argv)
{
    zmPlatSetSafeUmask();
    return zmAgUpdaterMain(argc, argv);
}
