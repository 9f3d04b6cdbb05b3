#include "agent/netcheck/netcheckwire.h"

#include "agent/netcheck/extwire.h"
#include "agent/netcheck/gwag.h"
#include "agent/netcheck/ica.h"
#include "agent/netcheck/updlist.h"
#include "agent/netcheck/urlthread.h"
#include "agent/netcheck/vawire.h"

void zmNetcheckConnect()
{
    // One call per module, in the order of the thread table.
    zmExtConnect();
    zmIcaConnect();
    zmUrlConnect();
    zmVaConnect();
    zmUpdateListConnect();
    zmGwAgConnect();
}
