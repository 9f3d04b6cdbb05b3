// Installation of the packages that lie in tmp/install:
//   zmInstall          the install step of the main loop's 10-s tick
//   zmInstallCheck     one pass over tmp/install under tmp/zipinstall.lock;
//                      afterwards a product whose install did not finish is
//                      started again once no package of it is left (or its
//                      package failed three passes)
//   zmInstallProduct   one package: unpack, check, copy into products/<id>,
//                      move into production/ (only the bytes it unpacked: a
//                      package put in its place meanwhile waits for the next
//                      pass)
//   zmInstallSpecialCases  the extra steps of the remote-control package C6
//                      (also the option vncstop)
//   zmInstallCopyFile  verified copy of a program file, mode kept, by rename
//   zmInstallSayKilled the line of a kill by name ("Processes killed: %d.")
//   zmInstallRegister  registers zmInstall as the spine's install step
#pragma once

void zmInstall();
void zmInstallCheck();
// 1 when the package was installed and moved into production/.
int zmInstallProduct(const char *zipPath, const char *zipName);
// C6: its VNC server told to stop, its server and reflector ended.
void zmInstallSpecialCases(const char *id);
int zmInstallCopyFile(const char *from, const char *to);
// killed as zmProcessKillByName returns it, after prefix.
void zmInstallSayKilled(const char *prefix, int killed);
void zmInstallRegister();
