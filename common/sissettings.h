// The settings of the sister line's programs (robot, desktop agent, sister
// updater) that their web services and stored values need, in this one
// place. Each is read once from HKLM\SOFTWARE\Tidewell\Settings and falls
// back to its built-in value when the value is absent or malformed:
//   zmSisDefaultServiceUrl  the command web service when neither -u nor
//                           `AgentURL` names one (value `ServiceURL`, SZ)
//   zmSisTimestampUrl       the command timestamp page (`TimestampURL`, SZ)
//   zmSisParamKey/Iv        AES-256-CBC key (32 bytes) and vector (16 bytes)
//                           of the parameter encryption (`ParamKey`,
//                           `ParamIV`, BINARY)
//   zmSisScrambleOffset     the offset of the stored-password scramble
//                           (`ScrambleOffset`, DWORD 1..63)
//   zmSisScrambleForm       that scramble: the offset, at most 2047 digits
//   zmSisSettingsNote       what start-up should log about ignored values
//   zmSisSettingsReload     tests: read the registry again on next use
// The built-in addresses name hosts under ".invalid", which never resolve:
// an installation that sets none fails clearly instead of reaching a host
// of the public Internet. Key and vector never go to a log or the console.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/strings.h"

#define ZM_SIS_SETTINGS_KEY "SOFTWARE\\Tidewell\\Settings"

using ZmSisParamKey = std::array<uint8_t, 32>;
using ZmSisParamIv = std::array<uint8_t, 16>;

std::string zmSisDefaultServiceUrl();
std::string zmSisTimestampUrl();
ZmSisParamKey zmSisParamKey();
ZmSisParamIv zmSisParamIv();
int zmSisScrambleOffset();
zmScrambleForm zmSisScrambleForm();
std::string zmSisSettingsNote();
void zmSisSettingsReload();
