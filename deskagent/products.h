// The desktop agent's products: the product records, the product list, the
// manifest of a package and the product state files.
//   zmProductRecAllocate     a record with its initial values and mutex
//   zmProductFind            the record of an id, or none
//   zmProductManifestRead    a split manifest checked into a zmManifest (no list change)
//   zmProductListUpdate      creates or updates the record of one manifest
//   zmProductParseManifest   read and apply a split manifest
//   zmProductNameSafe        whether a package name may become a path (common/downloadlist.h)
//   zmManifestFileName       a file name of an EXE= or FILE= line made native
//   zmLoadProducts           start-up scan of products/ (also registered as the step)
//   zmProductStateRead/Write the state files state/product-<id>.sta
//   zmProductLog             the list into a log
//   zmProductsReset          empties the list (tests)
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "common/downloadlist.h"
#include "common/list.h"
#include "common/log.h"
#include "common/mutex.h"

#define ZM_PRODUCT_FIELD 50
// The record's link base and its zip and map file names (with the NUL).
#define ZM_PRODUCT_LINK_FIELD 256
#define ZM_PRODUCT_FILE_FIELD 100

struct zmProductRec {
    char id[ZM_PRODUCT_FIELD];
    char name[ZM_PRODUCT_FIELD];
    char exe[ZM_PRODUCT_FIELD];
    char params[ZM_PRODUCT_FIELD];
    char version[ZM_PRODUCT_FIELD];
    char linkBase[ZM_PRODUCT_LINK_FIELD];
    char zipName[ZM_PRODUCT_FILE_FIELD];
    char mapName[ZM_PRODUCT_FILE_FIELD];
    uint32_t productionCrc;
    uint32_t downloadCrc;
    int lastSentOutOfDate;
    int versionSend;
    int agentUpdate;
    int allowedToUpdate;
    int runnable;
    int versionStamp;
    // Set from the kill before a copy until the package is in production: a
    // folder a failed copy left half old, half new is not started while the
    // package is tried again (see zmInstallCheck).
    int installPending;
    // Passes in a row that left a package of this product unfinished.
    int installFailedPasses;
    zmMutex mutex;
};

// One manifest as read, before it touches the list.
struct zmManifest {
    char id[ZM_PRODUCT_FIELD];
    char name[ZM_PRODUCT_FIELD];
    char exe[ZM_PRODUCT_FIELD];
    char params[ZM_PRODUCT_FIELD];
};

extern zmList g_zmProductList;
extern std::atomic<int> g_zmProductVersionSend;
// Records allocated since start-up.
extern std::atomic<int> g_zmProductCount;

// A file of the package as an EXE= or FILE= line names it: '\\' or '/'
// between folders, as Windows writes it, made native (zmWinRelPath), then
// zmProductNameSafe's refusals with one sub-folder level. 1 and *native, or 0.
int zmManifestFileName(const std::string &name, std::string *native);

zmProductRec *zmProductRecAllocate(const char *id);
zmProductRec *zmProductFind(const char *id);
// 1 and *out filled, or 0 and err ("missing id or namefrom manifest", a value
// of 50 characters or more, or an id or exe name that may not become a path).
int zmProductManifestRead(char **lines, int count, zmManifest *out, char *err);
zmProductRec *zmProductListUpdate(const char *id, const char *name, const char *exe, const char *params);
zmProductRec *zmProductParseManifest(char **lines, int count, char *err);
void zmLoadProducts();
void zmProductStateRead();
void zmProductStateWrite(int takeListLock);
void zmProductLog(zmDebugRec **log, const char *label);
// Registers zmLoadProducts as the spine's product-load step.
void zmProductsRegister();
void zmProductsReset();
