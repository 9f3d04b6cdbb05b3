#include "agent/netcheck/netcheckwire.h"

#include "agent/netcheck/extwire.h"
#include "agent/netcheck/urlthread.h"
#include "agent/netcheck/vawire.h"

void zmNetcheckConnect()
{
    // One call per module, in the order of the thread table.
    zmExtConnect();
    zmUrlConnect();
    zmVaConnect();
}
