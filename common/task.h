// Programs run by the sister line's commands, with Windows command lines:
//   zmRunTaskWithTimeout   run one, its output into a file, wait at most a
//                          time-out and leave it running past that
//   zmLaunchDetached, zmLaunchDetachedPid   start one and do not wait
// The program of a command line (its first word, or the program given, which
// then takes the whole line as its arguments) is
// found through the layer's program table (programs.h): a Windows path such
// as "C:\WINDOWS\system32\cmd.exe" runs what the layer has for "cmd". No
// shell ever sees the line; arguments are split by Windows' rules. Results
// are 1 or 0 with Windows' text in the caller's buffer (ZM_ERR_LEN bytes).
#pragma once

#define ZM_TASK_TIMEOUT_TEXT "Timeout received. The task to run could not complete within 30 seconds."

// Standard output and error go into outFile (made anew; NULL: nowhere),
// standard input is none. 1 when the program started, with err
// ZM_TASK_TIMEOUT_TEXT when it was still running after timeoutSeconds (30
// when 0 or less). Afterwards it waits, 5 s at most, until the output file
// holds something or is gone; without a file it pauses 1 s.
int zmRunTaskWithTimeout(const char *cmdLine, const char *workDir, const char *outFile, char *err,
                         const char *program, int timeoutSeconds);
// "Success" or the error text into text.
int zmLaunchDetached(const char *cmdLine, const char *workDir, char *text);
int zmLaunchDetachedPid(const char *cmdLine, const char *workDir, char *text, int *pid);
