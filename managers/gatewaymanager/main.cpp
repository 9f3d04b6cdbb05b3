// KsGatewayManager: the local administrator's window on the gateway and its
// updater.
#include <QApplication>

#include "managers/gatewaymanager/mainform.h"
#include "managers/lib/applocale.h"
#include "zm/platform/platform.h"

int main(int argc, char **argv)
{
    zmPlatSetSafeUmask();
    QApplication app(argc, argv);
    zmMgrProgramLocale();
    ZmQtPrompter prompter;
    ZmGwMainForm form(prompter);
    prompter.setParent(&form);
    if (!form.startUp())
        return 1;
    form.show();
    return app.exec();
}
