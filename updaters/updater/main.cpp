// tdwlupdater: the sister line's updater, as the service "Tidewell Updater"
// or a console program (sisupdater.h).
#include "updaters/updater/sisupdater.h"
#include "zm/platform/platform.h"

int main(int argc, char **argv)
{
    zmPlatSetSafeUmask();
    return zmSisUpdaterMain(argc, argv);
}
