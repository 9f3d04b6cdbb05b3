// ksgateway as the service "Kestrune Gateway", and its end on a signal:
//   GatewayServiceMain, GatewayServiceHandler, GatewayReportStatus,
//   GatewayServiceStart, gatewayServiceThread   the shell on the platform's
//                        service manager; the stop event is a manual-reset
//                        platform event that the handler sets
//   GatewayServiceIsInstalled, GatewayServiceInstall, GatewayServiceRemove
//                        the options install and remove (an install keeps the
//                        current folder as the home)
//   gatewayServiceDispatch   main's service path: the stop signals blocked,
//                        the dispatcher run with the one entry
//   gatewayInstallSignalHandler   SIGINT and SIGTERM taken on a thread of
//                        their own: a stop for the service, else the log is
//                        closed and the process ends
//   gatewayExit          the end of every path that leaves threads running:
//                        the log closed, then the process ends with code 0
#pragma once

#include "zm/platform/scm.h"

constexpr char ZM_GW_SERVICE[] = "Kestrune Gateway";

void GatewayServiceMain(ZmDword argc, char **argv);
void GatewayServiceHandler(ZmDword control);
bool GatewayReportStatus(ZmDword state, ZmDword exitCode, ZmDword waitHint);
void GatewayServiceStart();
int gatewayServiceThread();

bool GatewayServiceIsInstalled();
void GatewayServiceInstall();
void GatewayServiceRemove();

// The dispatcher's result (false on a console, where no manager started us).
bool gatewayServiceDispatch();
void gatewayInstallSignalHandler();
[[noreturn]] void gatewayExit();
