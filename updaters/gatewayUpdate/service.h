// ksgwupdater as the service "Kestrune Gateway Updater", on the service
// shell's pieces (common/svcshell.h): its entry, control handler and stop,
// install and remove with the home recorded as `home_dir`, and the stop
// signals of a console run.
//   zmGwServiceDispatch   main's service path
//   zmGwServiceInstall, zmGwServiceRemove   -install and -remove
//   zmGwCatchSignals      a console run ends on SIGINT and SIGTERM
#pragma once

int zmGwServiceDispatch();
void zmGwServiceInstall();
void zmGwServiceRemove();
void zmGwCatchSignals();
