// Override files: <home>/override/<name>.txt or <home>/override/<name>, whose
// presence is a switch and whose first line (up to 511 characters) is a value;
// a longer first line is refused, never cut.
//   zmOverrideExists / Read / Set / Create   the files
//   zmOverrideAdvLog ... zmOverrideSendProfile   named switches and triggers
//   zmOverrideMaxDps ... zmOverrideEventLogTrend  values with their limits
// Names are refused when they could leave the override folder.
#pragma once

#include <cstddef>
#include <string>

constexpr size_t ZM_OVERRIDE_LEN = 512;

// 0 for a name that could leave the override folder (empty, ".", "..", a
// separator).
bool zmOverrideNameValid(const char *name);

// 1 when either file exists; with del the file found is deleted (one-shot).
int zmOverrideExists(const char *name, int del);
// The value into out (ZM_OVERRIDE_LEN bytes, cleared here); "" when absent.
// A first line longer than 511 characters is not taken: "" and the reason
// in *why, or without why a line in the library's log (agent.dbg).
int zmOverrideRead(const char *name, char *out, std::string *why = nullptr);
// The value read with "%d" (0 when it does not start with a number).
int zmOverrideReadInt(const char *name, int *value);
// on: creates or empties <name>.txt; off: deletes it.
int zmOverrideSet(const char *name, int on);
// Creates or empties the plain <name>.
int zmOverrideCreate(const char *name);

int zmOverrideAdvLog();
int zmOverrideMemChk();
int zmOverrideMutexChk();
int zmOverrideSendCfgChk();
int zmOverrideSendMeta();
int zmOverrideSendTrend();
int zmOverrideSendProfile();

// The spool cap from `maxdps` (100 by default, 20..200); logs a change.
int zmOverrideMaxDps(int *cap);
// The updater memory limit in KB from `maxupdatekb` (10000, 5000..20000).
int zmOverrideUpdateSize(int *kb);
// `ipaddress` into out (size bytes) when it is non-empty and fits; 1 then.
int zmOverrideIpAddress(char *out, size_t size);
// `rebootdelay` into *seconds when non-empty (negative gives 0); 1 then.
int zmOverrideRebootDelay(int *seconds);
// `urlthreads` / `eventLogTrend` into *value when non-empty (negative gives 1).
int zmOverrideUrlThreads(int *value);
int zmOverrideEventLogTrend(int *value);
