// Inside the registry layer: the keys that Windows makes itself and no
// program writes.
//   zmRegSeedFresh          the keys of a fresh installation: Run, RunOnce and
//                           Uninstall below SOFTWARE\Microsoft\Windows\CurrentVersion,
//                           in both registry views
//   zmRegReadMachineFacts   what Windows builds at boot from the hardware:
//                           the first processor from <proc>/cpuinfo and the
//                           page files from <proc>/swaps
//   zmRegApplyMachineFacts  puts them into an HKLM tree
//   ZM_REG_VOLATILE_KEY     HKLM\HARDWARE, which is never written to the file
#pragma once

#include <string>
#include <vector>

#include "platform/linux/registry_text.h"

#define ZM_REG_VOLATILE_KEY "HARDWARE"

void zmRegSeedFresh(ZmRegNode *hklm);

struct ZmRegMachineFacts {
    bool cpu = false; // cpuinfo could be read
    bool mhzKnown = false;
    ZmDword mhz = 0;
    std::string identifier; // "x86 Family %d Model %d Stepping %d", "" unknown
    std::string vendor;     // vendor_id, "" unknown
    std::string name;       // model name, "" unknown
    bool swaps = false;     // swaps could be read
    std::vector<std::string> pagingFiles;
};

ZmRegMachineFacts zmRegReadMachineFacts(const std::string &procRoot, const std::string &sysRoot);
// Replaces HARDWARE\DESCRIPTION\System\CentralProcessor and the value
// "PagingFiles" of Session Manager\Memory Management with the facts.
void zmRegApplyMachineFacts(ZmRegNode *hklm, const ZmRegMachineFacts &facts);
