// The virtual agents' module start, the load of list and configurations at
// start, and the keeping in step of the devices with the server's list.
//   zmVaInit             virtualAgent.dbg, the empty list, the SNMP library
//   zmVaLoad             agents.dat, every entry's CRC from its .va file, the
//                        devices applied, orphan files purged
//   zmVaGetChksums       each entry's CRC from the .va file on disk
//   zmVaPurgeOrphanFiles .va files (and their state files) of no device
//   zmVaCfgApply         one list entry onto its device
//   zmVaCfgUpdate        every entry applied when the list stamp moved
//   zmVaRecPurgeRemoved  the files of devices that left the list
// The communication thread writes the list side of the records; these
// functions apply it under the virtualAgent mutex. A device a worker holds
// (busy) is left as it is and brought in step by a later update, so that the
// mutex, which the communication thread takes inside "hb", is never held
// while waiting for a worker.
#pragma once

#include "agent/core/valist.h"

void zmVaInit();
// The load at start (after zmVaInit); the list it applied counts as applied.
void zmVaLoad();
void zmVaGetChksums();
void zmVaPurgeOrphanFiles();
// 1 when the device was made or one of its hosts or its community changed.
int zmVaCfgApply(zmVaCfgRec *va);
// Applies the list once the stamp moved since the last complete update;
// log: write the change lines. 1 when an update ran to its end.
int zmVaCfgUpdate(int log);
void zmVaRecPurgeRemoved();
// Forgets the applied stamp (tests).
void zmVaLoadReset();
