#include "sysinfo/profilerec.h"

#include <cstring>

#include "common/memory.h"
#include "sysinfo/apps.h"

const zmProfileEntryInfo g_zmProfileEntries[ZM_PROFILE_ENTRIES] = {
    {"System Name", "System Name", "   System Name: ", &zmProfileRec::systemName},
    {"IP Address", "IP Address", "    IP Address: ", &zmProfileRec::ipAddress},
    {"OS Name", "OS Name", "       OS Name: ", &zmProfileRec::osName},
    {"OS Manufacturer", "OS Manufacture", "        OS MFG: ", &zmProfileRec::osManufacturer},
    {"OS Version", "OS Version", "        OS Ver: ", &zmProfileRec::osVersion},
    {"CPU Count", "CPU Count", "       CPU Num: ", &zmProfileRec::cpuCount},
    {"CPU ID", "CPU ID", "        CPU ID: ", &zmProfileRec::cpuId},
    {"CPU Vendor ID", "CPU Vendor ID", " CPU Vendor ID: ", &zmProfileRec::cpuVendorId},
    {"CPU Type", "CPU Type", "      CPU Type: ", &zmProfileRec::cpuType},
    {"CPU Mhz", "CPU Mhz", "       CPU Mhz: ", &zmProfileRec::cpuMhz},
    {"Physical Memory", "Physical Memory", " Total Phy Mem: ", &zmProfileRec::physicalMemory},
    {"Virtual Memory", "Virtual Memory", " Total Vir Mem: ", &zmProfileRec::virtualMemory},
    {"Page File Total", "Page File Total", " Page File Tot: ", &zmProfileRec::pageFileTotal},
    {"Page Size", "Page Size", "Page File Size: ", &zmProfileRec::pageSize},
    {"Page File Location", "Page File Location", " Page File Loc: ", &zmProfileRec::pageFileLocation},
    {"Windows Directory", "Widows Directory", "       Win Dir: ", &zmProfileRec::windowsDirectory},
    {"System Directory", "System Directory", "       Sys Dir: ", &zmProfileRec::systemDirectory},
    {"Time Zone", "Time Zone", "     Time Zone: ", &zmProfileRec::timeZone},
    {"Host ID", "Host ID", "       Host ID: ", &zmProfileRec::hostId},
    {"Kernel Bits", "Kernel Bits", "   Kernel Bits: ", &zmProfileRec::kernelBits},
    {"Kernel Version", "Kernel Version", "Kernel Version: ", &zmProfileRec::kernelVersion},
    {"Architecture", "Architecture", "  Architecture: ", &zmProfileRec::architecture},
    {"Platform", "Platform", "      Platform: ", &zmProfileRec::platform},
};

void zmProfileInit(zmProfileRec *rec)
{
    *rec = zmProfileRec{};
    rec->disks = nullptr;
    zmListInit(&rec->apps);
}

void zmProfileFree(zmProfileRec *rec)
{
    for (const zmProfileEntryInfo &e : g_zmProfileEntries) {
        zmFreeMemory((rec->*e.field).value);
        zmFreeMemory((rec->*e.field).prev);
    }
    zmAppListFree(&rec->apps);
    zmProfileInit(rec);
}

const char *zmProfileEntrySet(zmProfileEntry *entry, const char *text)
{
    if (!text || !*text)
        return nullptr;
    entry->seen = 1;
    if ((entry->value && std::strcmp(entry->value, text) == 0) || std::strcmp(text, "Unknown") == 0)
        return nullptr;
    char *copy = zmStrDup(text);
    if (!copy)
        return nullptr;
    if (entry->value) {
        entry->changed = 1;
        zmFreeMemory(entry->prev);
        entry->prev = entry->value;
    }
    entry->value = copy;
    return copy;
}
