#include "agent/netcheck/vawire.h"

#include "agent/core/runflags.h"
#include "agent/core/startup.h"
#include "agent/netcheck/vaload.h"
#include "agent/netcheck/vathread.h"

namespace
{
void vaInit(int typeKnown)
{
    if (typeKnown && g_zmRun.serverType) {
        zmVaInit();
        zmVaLoad();
    }
}
} // namespace

void zmVaConnect()
{
    zmAgentSetThreadBody(ZM_THR_VIRTUAL_AGENT, vaThread);
    zmAgentAddSubsystemInit(vaInit);
}
