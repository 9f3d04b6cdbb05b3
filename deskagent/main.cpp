// tdwlagent: the sister line's desktop agent, as the service "Tidewell Agent"
// or a console tool.
#include "deskagent/comm.h"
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
    zmComRegister();
    return zmDeskMain(argc, argv);
}
