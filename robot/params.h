// Command parameters of the robot: blocks of "<NV><N>name</N><V>value</V></NV>"
// elements whose values the server XML-escapes and, with encryption on,
// encrypts (AES-256-CBC, zero padding, Base64; key and vector from the
// sister settings).
//   zmCmdParam, zmCmdParamAlloc   a value by name, decrypted and unescaped
//   zmParamDecrypt                one encrypted value to its text
//   zmParamNameIsSecret           names whose values are never logged
//   zmCmdParamsMasked             a text with the secret values masked
//   zmCmdParameterLogWithProtection   a product script's parameters, masked
//   zmCmdParameterLogItems        the same under another handler's name
//   zmParamSetLog                 where refused values are logged
#pragma once

#include <cstddef>
#include <string>

struct zmDebugRec;

// The decoded size of an encrypted value; a longer one is refused.
constexpr size_t ZM_PARAM_BLOCK = 65536;
#define ZM_PARAM_MASK "xxxxxxxx"

// 1 and the value (decrypted and unescaped whole, then cut to size - 1
// characters) when the name is found; 0 and "" when not; 1 and "" for an
// empty block or name or no room.
int zmCmdParam(const char *params, const char *name, char *buffer, size_t size, int encrypted);
// The value as a new text (free()); NULL when not found or the inputs are empty.
char *zmCmdParamAlloc(const char *params, const char *name, int encrypted);
// The text up to the first zero byte of the decrypted value, at most the
// whole block; "" (and a logged line) for a value over ZM_PARAM_BLOCK bytes.
std::string zmParamDecrypt(const std::string &base64, const char *name);
int zmParamNameIsSecret(const char *name);
// Every "<N>name</N><V>value</V>" of the text with a secret name shows
// ZM_PARAM_MASK as its value.
std::string zmCmdParamsMasked(const char *text);
void zmCmdParameterLogWithProtection(zmDebugRec **log, const char *parameters);
// The same lines under another handler's name and title.
void zmCmdParameterLogItems(zmDebugRec **log, const char *who, const char *title, const char *parameters);
void zmParamSetLog(zmDebugRec **log);
