// tdwlrmr: the sister line's robot agent, run in its home or as a console tool.
#include "robot/handlers.h"
#include "robot/robotrun.h"
#include "zm/platform/platform.h"
#include "zm/platform/sysmem.h"

int main(int argc, char **argv)
{
    zmPlatSetSafeUmask();
    // A large command reply is freed whole when its pass ends.
    zmPlatHeapLargeBlocksDirect();
    zmRobotHandlersConnect();
    return zmRobotMain(argc, argv);
}
