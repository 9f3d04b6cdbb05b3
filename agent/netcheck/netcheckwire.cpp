#include "agent/netcheck/netcheckwire.h"

void zmNetcheckConnect()
{
    // One call per module, in the order of the thread table.
}
