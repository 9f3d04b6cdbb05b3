// Supervision of the products' programs and the hand-over of the agent's own
// update:
//   zmProductCheck            the main loop's product tick (every 30 s)
//   CheckProduct, CheckAgent  one product; the agent's own product A1
//   zmProductKillAll          ends every product's program but A1's
//   zmServiceQueryBinaryPath  a service's configured ImagePath
//   zmVncServiceRemove        removes the "tvnserver" service of our C6
//   zmSuperviseRegister       the spine's product-check and kill-all steps
//   zmSuperviseReset          forgets the tick and the first agent check (tests)
#pragma once

#include "deskagent/products.h"

#define ZM_DESK_UPDATER_SERVICE "Tidewell Updater"
#define ZM_DESK_VNC_SERVICE "tvnserver"

void zmProductCheck();
void CheckProduct(zmProductRec *rec);
void CheckAgent(zmProductRec *rec);
void zmProductKillAll();
// 1 and the path (at most 1023 bytes, ZM_ERR_LEN err), or 0 and the error text
// (also for a longer path, which is never cut).
int zmServiceQueryBinaryPath(const char *name, char *path, size_t size, char *err);
void zmVncServiceRemove();
void zmSuperviseRegister();
void zmSuperviseReset();
