// tdwlrmr: the sister line's robot agent, run in its home or as a console tool.
#include "robot/handlers.h"
#include "robot/robotrun.h"
#include "zm/platform/platform.h"

int main(int argc, char **argv)
{
    zmPlatSetSafeUmask();
    zmRobotHandlersConnect();
    return zmRobotMain(argc, argv);
}
