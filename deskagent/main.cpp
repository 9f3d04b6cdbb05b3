// tdwlagent: the sister line's desktop agent, as the service "Tidewell Agent"
// or a console tool.
#include "deskagent/deskrun.h"
#include "deskagent/install.h"
#include "deskagent/products.h"
#include "deskagent/supervise.h"
#include "zm/platform/platform.h"

int main(int argc, char **argv)
{
    zmPlatSetSafeUmask();
    zmProductsRegister();
    zmInstallRegister();
    zmSuperviseRegister();
    return zmDeskMain(argc, argv);
}
