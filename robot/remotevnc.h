// The VNC server's settings as the robot keeps them:
//   zmVncPasswordEncode, zmVncPasswordDecode   the DES step on 8 bytes
//   zmVncPasswordForm                          a text to its stored 8 bytes
//   zmVncSettingsKey                           the server's key (WOW64 view)
//   zmVncSetPassword, zmVncGetPassword         `Password` in either form
//   zmVncGetPort                               `RfbPort`, 0 when absent
//   zmVncImportDefaults                        the default settings file
//   zmVncSetDefaults                           the same for the console tool
// The stored form is what VNC servers keep (and x11vnc's password file
// holds): the first 8 characters padded with zeros, DES-encrypted under the
// servers' fixed key whose bytes are read least significant bit first. It is
// an obscured form, not a protection; no password ever goes to a log.
#pragma once

#include <array>
#include <cstdint>
#include <string>

using ZmVncBytes = std::array<uint8_t, 8>;

#define ZM_VNC_SERVICE "tvnserver"
#define ZM_VNC_KEY "SOFTWARE\\TightVNC\\Server"
#define ZM_VNC_KEY_WOW64 "SOFTWARE\\Wow6432Node\\TightVNC\\Server"

ZmVncBytes zmVncPasswordEncode(const ZmVncBytes &plain);
ZmVncBytes zmVncPasswordDecode(const ZmVncBytes &stored);
ZmVncBytes zmVncPasswordForm(const std::string &text);

const char *zmVncSettingsKey();
// Prints "Successfully set new password.\n" or "FAILED to set new
// password!!!\n" through zmConsoleOut (file NULL: the console); 1 when set.
int zmVncSetPassword(const char *text, const char *outFile);
// The stored password decoded (up to its first zero); 0 when it cannot be read.
int zmVncGetPassword(std::string *text);
int zmVncGetPort();
// The default settings file (`ksvncservice.reg` in the robot's home), as
// "regedit /s" imports it; 0 with the reason when it is missing or unreadable.
std::string zmVncDefaultsFile();
int zmVncImportDefaults(std::string *err);
// The console tool's form: imports and prints "Successfully set default
// registry settings.\n".
void zmVncSetDefaults(const char *outFile);
