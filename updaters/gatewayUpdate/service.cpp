#include "updaters/gatewayUpdate/service.h"

#include "updaters/core/updservice.h"
#include "updaters/gatewayUpdate/gwupdater.h"

int zmGwServiceDispatch()
{
    return zmUpdServiceDispatch(ZM_GWUPDATER_SERVICE, zmMainLoop);
}

void zmGwCatchSignals()
{
    zmUpdCatchSignals();
}

void zmGwServiceInstall()
{
    zmUpdServiceInstall(ZM_GWUPDATER_SERVICE);
}

void zmGwServiceRemove()
{
    zmUpdServiceRemove(ZM_GWUPDATER_SERVICE);
}
