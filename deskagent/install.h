// Installation of the packages that lie in tmp/install:
//   zmInstall          the install step of the main loop's 10-s tick
//   zmInstallCheck     one pass over tmp/install under tmp/zipinstall.lock
//   zmInstallProduct   one package: unpack, check, copy into products/<id>,
//                      move into production/
//   zmInstallRegister  registers zmInstall as the spine's install step
#pragma once

void zmInstall();
void zmInstallCheck();
// 1 when the package was installed and moved into production/.
int zmInstallProduct(const char *zipPath, const char *zipName);
void zmInstallRegister();
