#include "deskagent/deskstate.h"

zmDeskState g_zmDesk;
zmDebugRec *zmDbgDeskAgent = nullptr, *zmDbgDeskProducts = nullptr;
zmMutex zmMutexProductList, zmMutexInstall, zmMutexProcess;
