#include "agent/netcheck/vathread.h"

#include "agent/collect/collection.h"
#include "agent/netcheck/vaload.h"
#include "zm/platform/clock.h"

void zmVaThreadPass()
{
    if (zmRebootHoldOffUntil() > zmPlatNow())
        return;
    zmVaCfgUpdate(1);
}

void vaThread()
{
    while (!zmCollectWarmupDone())
        zmPlatSleep(1000);
    for (;;) {
        zmVaThreadPass();
        zmPlatSleep(1000);
    }
}
