// An updater as a service of its own name, on the service shell
// (common/svcshell.h): its main loop as the worker, the service manager's
// handle closed on a stop, the executable's folder recorded as the service's
// `home_dir` at install, and the stop signals of a console run. One updater
// per process.
//   zmUpdServiceDispatch   main's service path: the main loop as the service
//   zmUpdServiceInstall, zmUpdServiceRemove   -install and -remove
//   zmUpdCatchSignals      a console run ends on SIGINT and SIGTERM
#pragma once

using zmUpdMainLoop = void (*)(bool asService);

int zmUpdServiceDispatch(const char *name, zmUpdMainLoop mainLoop);
void zmUpdServiceInstall(const char *name);
void zmUpdServiceRemove(const char *name);
void zmUpdCatchSignals();
