// ksgateway's command line. The first argument picks the action: none, or
// one that starts with neither "-" nor "/", runs the service dispatcher;
// an option is compared without case after its "-" or "/":
//   install, remove    the service (GatewayServiceInstall / Remove)
//   n                  the home stored from the current folder, then the
//                      gateway run on the console
//   v [file]           the version, on standard output or into the file
//   fileid             the file id
//   connect, isconnect, isconnectagenttype, servlet, isservlet, tracert
//                      the console tests (consoletests.h)
//   anything else      the usage block
// Every path returns (or exits with) 0.
#pragma once

int gatewayMain(int argc, char **argv);
