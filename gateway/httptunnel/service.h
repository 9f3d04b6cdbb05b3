// ksgateway as the service "Kestrune Gateway", on the service shell
// (common/svcshell.h), and its end on a signal:
//   gatewayServiceDispatch   main's service path: the gateway's run as the
//                        service's worker
//   GatewayServiceInstall, GatewayServiceRemove   the options install and
//                        remove (an install keeps the current folder as the
//                        home)
//   gatewayInstallSignalHandler   SIGINT and SIGTERM of a console run: the
//                        log is closed and the process ends
//   gatewayExit          the end of every path that leaves threads running:
//                        the log closed, then the process ends with code 0
#pragma once

constexpr char ZM_GW_SERVICE[] = "Kestrune Gateway";

void GatewayServiceInstall();
void GatewayServiceRemove();

// The dispatcher's result (false on a console, where no manager started us).
bool gatewayServiceDispatch();
void gatewayInstallSignalHandler();
[[noreturn]] void gatewayExit();
