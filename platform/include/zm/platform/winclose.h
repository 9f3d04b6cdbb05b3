// Closing a program's windows, as posting WM_CLOSE to each top-level window
// of a process does: the X display of $DISPLAY stands for the desktop, and a
// window belongs to the process its _NET_WM_PID names.
//   zmPlatCloseWindowsOfProcess   a close request to every such window
#pragma once

#include <cstdint>
#include <string>

// Sends WM_DELETE_WINDOW to every top-level window of pid that takes it (a
// window manager's frame is looked through to the client inside). 1 with the
// number of requests sent (0 when the process has no window); 0 with an
// English text when there is no display.
int zmPlatCloseWindowsOfProcess(uint32_t pid, int *posted, std::string *err);
