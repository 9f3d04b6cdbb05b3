// tdwlagent: the sister line's desktop agent, as the service "Tidewell Agent"
// or a console tool.
#include "deskagent/deskrun.h"
#include "deskagent/products.h"
#include "zm/platform/platform.h"

int main(int argc, char **argv)
{
    zmPlatSetSafeUmask();
    zmProductsRegister();
    return zmDeskMain(argc, argv);
}
