// The built-in keys of the wire format, kept in this one place as settings.
// Each is read once from HKLM\SOFTWARE\Brightfold\Zemra and falls back to its
// built-in value when the value is absent or malformed:
//   zmWireKey()      14 printable characters that scramble every frame
//                    (value `WireKey`, REG_SZ);
//   zmPasswordKey()  13 bytes that scramble the login password
//                    (value `PasswordKey`, REG_BINARY);
//   zmWireScramble, zmWireUnscramble   the wire key's XOR over a payload.
// Every program that speaks the protocol must use the same keys. The values
// never go to a log or the console.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t ZM_WIRE_KEY_LEN = 14;
constexpr size_t ZM_PASSWORD_KEY_LEN = 13;
using ZmWireKey = std::array<uint8_t, ZM_WIRE_KEY_LEN>;
using ZmPasswordKey = std::array<uint8_t, ZM_PASSWORD_KEY_LEN>;

ZmWireKey zmWireKey();
ZmPasswordKey zmPasswordKey();
// XORs byte i with byte (i mod 14) of the wire key; the same call undoes it.
void zmWireScramble(char *payload, size_t len);
void zmWireUnscramble(char *payload, size_t len);
// What start-up should log about the keys: "" when each is the registry's
// value or the registry has none, else which value was unusable and ignored.
std::string zmWireKeysNote();
// Tests: forget the keys read, so that the next use reads the registry again.
void zmWireKeysReload();
