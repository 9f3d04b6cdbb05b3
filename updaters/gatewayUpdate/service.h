// ksgwupdater as the service "Kestrune Gateway Updater", on the updaters'
// use of the service shell (updaters/core/updservice.h): install and remove
// with the home recorded as `home_dir`, and the stop signals of a console run.
//   zmGwServiceDispatch   main's service path
//   zmGwServiceInstall, zmGwServiceRemove   -install and -remove
//   zmGwCatchSignals      a console run ends on SIGINT and SIGTERM
#pragma once

int zmGwServiceDispatch();
void zmGwServiceInstall();
void zmGwServiceRemove();
void zmGwCatchSignals();
