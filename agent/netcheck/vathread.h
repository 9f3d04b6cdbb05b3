// The virtual-agent thread (agent types of the server kinds with `NV` above
// 0): once the collection thread's warm-up is done it keeps the devices in
// step with the server's list every second, paused during the reboot
// hold-off.
//   vaThread         the thread body; it never returns
//   zmVaThreadPass   one pass of its loop, without the one-second sleep
#pragma once

void vaThread();
void zmVaThreadPass();
