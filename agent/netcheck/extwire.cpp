#include "agent/netcheck/extwire.h"

#include "agent/core/comthread.h"
#include "agent/core/meta.h"
#include "agent/core/service.h"
#include "agent/core/startup.h"
#include "agent/netcheck/ext.h"
#include "agent/netcheck/extthread.h"

namespace
{
void extInit(int typeKnown)
{
    if (!typeKnown)
        zmExtInit();
}
} // namespace

void zmExtConnect()
{
    zmAgentSetThreadBody(ZM_THR_EXTENSION, extensionThread);
    zmAgentAddSubsystemInit(extInit);
    zmAgentSetStopHook(zmExtCleanup);
    zmComSetExtQueuesFn(zmExtQueueNames);
    zmMetaSetAgentMetaHook(zmExtMetaRequestSet);
}
