// KsAgentManager: the local administrator's window on the monitoring agent.
#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QSplashScreen>

#include "managers/agentmanager/agenthome.h"
#include "managers/agentmanager/mainform.h"
#include "managers/lib/applocale.h"
#include "zm/platform/platform.h"

namespace
{

// The splash picture: the program's name on a plain field.
QPixmap splashPicture()
{
    QPixmap picture(420, 160);
    picture.fill(QColor(0, 0, 128));
    QPainter p(&picture);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPointSize(16);
    p.setFont(f);
    p.drawText(picture.rect(), Qt::AlignCenter, QString::fromLatin1(ZM_AGENT_MANAGER_TITLE));
    return picture;
}

} // namespace

int main(int argc, char **argv)
{
    zmPlatSetSafeUmask();
    QApplication app(argc, argv);
    zmMgrProgramLocale();
    QSplashScreen splash(splashPicture());
    splash.setWindowTitle(QStringLiteral("Kestrune Agent Manager Starting ..."));
    ZmQtPrompter prompter;
    ZmMainForm form(prompter);
    prompter.setParent(&form);
    if (!form.startUp(&splash))
        return 1;
    form.show();
    return app.exec();
}
