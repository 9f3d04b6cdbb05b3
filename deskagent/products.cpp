#include "deskagent/products.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "common/files.h"
#include "common/home.h"
#include "common/levellog.h"
#include "common/lines.h"
#include "common/memory.h"
#include "common/strings.h"
#include "deskagent/deskrun.h"
#include "deskagent/deskstate.h"
#include "zm/platform/winpath.h"

zmList g_zmProductList = {nullptr, nullptr};
std::atomic<int> g_zmProductVersionSend{0};
std::atomic<int> g_zmProductCount{0};

namespace
{

// Every record ever allocated: records are never freed, and a list emptied
// by a test leaves them reachable here. The vector itself is never destroyed,
// so they stay reachable after the static destructors too.
std::vector<zmProductRec *> &g_allocated = *new std::vector<zmProductRec *>;

void copyField(char *to, size_t size, const char *from)
{
    std::snprintf(to, size, "%s", from);
}

// Value after the key, trimmed or as written; 0 when it does not fit a field.
int takeValue(const char *value, int trim, char *out)
{
    std::string text(value);
    if (trim) {
        size_t from = text.find_first_not_of(" \t\r\n");
        size_t to = text.find_last_not_of(" \t\r\n");
        text = from == std::string::npos ? "" : text.substr(from, to - from + 1);
    } else if (!text.empty() && text.back() == '\r') {
        text.pop_back(); // a CR LF manifest: the CR is no part of the parameters
    }
    if (text.size() >= ZM_PRODUCT_FIELD)
        return 0;
    copyField(out, ZM_PRODUCT_FIELD, text.c_str());
    return 1;
}

int startsWith(const char *line, const char *key)
{
    return std::strncmp(line, key, std::strlen(key)) == 0;
}

void fail(char *err, const char *text)
{
    if (err)
        std::snprintf(err, 256, "%s", text);
}

} // namespace

int zmManifestFileName(const std::string &name, std::string *native)
{
    std::string why;
    return zmWinRelPath(name, native, &why) && zmProductNameSafe(native->c_str(), 1);
}

zmProductRec *zmProductRecAllocate(const char *id)
{
    zmProductRec *rec = new (std::nothrow) zmProductRec();
    if (!rec)
        return nullptr;
    copyField(rec->id, sizeof rec->id, id);
    copyField(rec->version, sizeof rec->version, "1.0");
    rec->productionCrc = 0xFFFFFFFFu;
    rec->downloadCrc = 0xFFFFFFFFu;
    rec->lastSentOutOfDate = -1;
    rec->versionSend = 1;
    rec->versionStamp = -1;
    char name[80];
    std::snprintf(name, sizeof name, "mutex-%s", id);
    zmMutexInit(&rec->mutex, name);
    zmMutexLock(&zmMutexProductList, "zmProductRecAllocate");
    g_allocated.push_back(rec);
    zmMutexUnlock(&zmMutexProductList, "zmProductRecAllocate");
    g_zmProductCount++;
    return rec;
}

zmProductRec *zmProductFind(const char *id)
{
    zmProductRec *found = nullptr;
    zmMutexLock(&zmMutexProductList, "zmProductFind");
    for (zmListNode *node = g_zmProductList.head; node && !found; node = node->next) {
        zmProductRec *rec = static_cast<zmProductRec *>(node->data);
        if (std::strcmp(rec->id, id) == 0)
            found = rec;
    }
    zmMutexUnlock(&zmMutexProductList, "zmProductFind");
    return found;
}

int zmProductManifestRead(char **lines, int count, zmManifest *out, char *err)
{
    *out = zmManifest{};
    int haveId = 0, haveName = 0;
    for (int i = 0; i < count; i++) {
        const char *line = lines[i];
        int ok = 1;
        if (startsWith(line, "PRODUCT_ID=")) {
            ok = takeValue(line + 11, 1, out->id);
            haveId = ok && out->id[0];
        } else if (startsWith(line, "PRODUCT_NAME=")) {
            ok = takeValue(line + 13, 1, out->name);
            haveName = ok && out->name[0];
        } else if (startsWith(line, "EXE=")) {
            std::string value(line + 4);
            size_t bar = value.find('|');
            if (bar != std::string::npos && value.find('|', bar + 1) == std::string::npos)
                ok = takeValue(value.c_str() + bar + 1, 1, out->exe);
        } else if (startsWith(line, "PARAMS=")) {
            ok = takeValue(line + 7, 0, out->params);
        }
        if (!ok) {
            fail(err, "value too long in manifest");
            return 0;
        }
    }
    if (!haveId || !haveName) {
        fail(err, "missing id or namefrom manifest");
        return 0;
    }
    std::string exe;
    if (!zmProductNameSafe(out->id, 0) || (out->exe[0] && !zmManifestFileName(out->exe, &exe))) {
        fail(err, "unsafe id or file name in manifest");
        return 0;
    }
    copyField(out->exe, sizeof out->exe, exe.c_str()); // the native form: no longer than read

    return 1;
}

zmProductRec *zmProductListUpdate(const char *id, const char *name, const char *exe, const char *params)
{
    zmProductRec *rec = zmProductFind(id);
    int changed = 0;
    if (!rec) {
        rec = zmProductRecAllocate(id);
        if (!rec) {
            zmLog(&zmDbgDeskAgent, 0, "zmProductListUpdate(): FAILED TO ALLOCATE NEW PRODUCT RECORD!!!\n");
            return nullptr;
        }
        zmLog(&zmDbgDeskAgent, 1, "zmProductListUpdate(): Waiting on product list lock.\n");
        zmMutexLock(&zmMutexProductList, "zmProductListUpdate");
        zmLog(&zmDbgDeskAgent, 1, "zmProductListUpdate(): Got product list lock.\n");
        zmLog(&zmDbgDeskAgent, 1, "zmProductListUpdate(): Adding product...\n");
        zmListNode *node = zmListAppend(&g_zmProductList, rec);
        zmLog(&zmDbgDeskAgent, 1, "zmProductListUpdate(): Releasing product list lock.\n");
        zmMutexUnlock(&zmMutexProductList, "zmProductListUpdate");
        if (!node) {
            zmLog(&zmDbgDeskAgent, 0, "zmProductListUpdate(): FAILED TO ALLOCATE NEW PRODUCT RECORD!!!\n");
            return nullptr; // the record stays allocated, as every record does
        }
        changed = 1;
    }
    zmLog(&zmDbgDeskAgent, 1, "zmProductListUpdate(): Waiting on product lock (%s).\n", rec->id);
    zmMutexLock(&rec->mutex, "zmProductListUpdate");
    zmLog(&zmDbgDeskAgent, 1, "zmProductListUpdate(): Got product lock (%s).\n", rec->id);
    struct {
        char *field;
        const char *value;
    } fields[] = {{rec->name, name}, {rec->exe, exe}, {rec->params, params}};
    for (auto &f : fields) {
        if (std::strcmp(f.field, f.value) != 0) {
            copyField(f.field, ZM_PRODUCT_FIELD, f.value);
            changed = 1;
        }
    }
    rec->runnable = rec->exe[0] != 0;
    zmLog(&zmDbgDeskAgent, 0,
          changed ? "zmProductListUpdate(): Record has been updated.\n"
                  : "zmProductListUpdate(): Record remained the same.\n");
    zmLog(&zmDbgDeskAgent, 1, "zmProductListUpdate(): Unlocking product (%s).\n", rec->id);
    zmMutexUnlock(&rec->mutex, "zmProductListUpdate");
    return rec;
}

zmProductRec *zmProductParseManifest(char **lines, int count, char *err)
{
    zmManifest manifest;
    if (!zmProductManifestRead(lines, count, &manifest, err))
        return nullptr;
    zmLog(&zmDbgDeskAgent, 0, "zmProductParseManifest(): Updating product list.\n");
    return zmProductListUpdate(manifest.id, manifest.name, manifest.exe, manifest.params);
}

namespace
{

std::string productPath(const std::string &rel)
{
    return zmHomePath(rel);
}

} // namespace

void zmLoadProducts()
{
    g_zmProductVersionSend = 1;
    zmLog(&zmDbgDeskAgent, 0, "zmLoadProducts(): Checking if any products are currenly installed.\n");
    std::vector<std::string> folders;
    if (DIR *dir = opendir(productPath("products").c_str())) {
        while (dirent *entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            std::string full = productPath(std::string("products/") + entry->d_name);
            DIR *sub = opendir(full.c_str());
            if (!sub && errno != EACCES)
                continue; // not a folder
            if (sub)
                closedir(sub);
            folders.push_back(entry->d_name);
        }
        closedir(dir);
    }
    std::sort(folders.begin(), folders.end()); // the same order on every start
    for (const std::string &folder : folders) {
        std::string manifest = productPath("products/" + folder + "/manifest");
        zmLog(&zmDbgDeskAgent, 0, "zmLoadProducts(): Looking for manifest at '%s'.\n", manifest.c_str());
        if (!zmPathExists(manifest.c_str())) {
            zmLog(&zmDbgDeskAgent, 0, "zmLoadProducts(): INVALID MANIFEST (missing manifest)!!!\n");
            continue;
        }
        FILE *file = std::fopen(manifest.c_str(), "rb");
        struct stat info;
        if (file && (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode))) {
            std::fclose(file); // a folder or device named manifest
            file = nullptr;
        }
        if (!file) {
            zmLog(&zmDbgDeskAgent, 0, "zmLoadProducts(): INVALID MANIFEST (could not open manifest)!!!\n");
            continue;
        }
        std::fclose(file);
        zmLog(&zmDbgDeskAgent, 0, "zmLoadProducts(): Parsing manifest...\n");
        char *text = zmFileReadAlloc(manifest.c_str(), nullptr); // none for an empty file
        std::vector<std::string> texts = zmLines(text ? text : "", zmLineEnd::None);
        zmFreeMemory(text);
        std::vector<char *> lines;
        for (std::string &line : texts)
            lines.push_back(line.data());
        char err[256] = "";
        if (!zmProductParseManifest(lines.data(), static_cast<int>(lines.size()), err))
            zmLog(&zmDbgDeskAgent, 0, "zmLoadProducts(): INVALID MANIFEST (%s)!!!\n", err);
    }
    if (g_zmProductList.head) {
        zmProductStateRead();
        zmLog(&zmDbgDeskAgent, 0, "zmLoadProducts(): %d product(s) are installed.\n",
              g_zmProductCount.load());
    } else {
        zmLog(&zmDbgDeskAgent, 0, "zmLoadProducts(): No products are installed right now.\n");
    }
    zmProductLog(&zmDbgDeskAgent, "zmLoadProducts");
}

void zmProductStateRead()
{
    zmMutexLock(&zmMutexProductList, "zmProductStateRead");
    zmLog(&zmDbgDeskAgent, 0, "zmProductStateRead(): Reading product state files...\n");
    for (zmListNode *node = g_zmProductList.head; node; node = node->next) {
        zmProductRec *rec = static_cast<zmProductRec *>(node->data);
        zmMutexLock(&rec->mutex, "zmProductStateRead");
        zmLog(&zmDbgDeskAgent, 0, "zmProductStateRead(): Checking product %s...\n", rec->id);
        std::string state = productPath(std::string("state/product-") + rec->id + ".sta");
        char text[100] = "";
        if (zmPathExists(state.c_str()) && zmFileReadInto(state.c_str(), text, sizeof text)) {
            zmTrim(text);
            zmLog(&zmDbgDeskAgent, 0, "zmProductStateRead(): Previous state = '%s'.\n", text);
            copyField(rec->zipName, sizeof rec->zipName, text);
            uint32_t crc = 0xFFFFFFFFu;
            // A state file naming a path outside production/ gets no checksum.
            if (zmProductNameSafe(text, 0) &&
                !zmFileCrc32Ex(productPath(std::string("production/") + text).c_str(), &crc, nullptr))
                crc = 0xFFFFFFFFu;
            rec->productionCrc = crc;
        } else {
            zmLog(&zmDbgDeskAgent, 0, "zmProductStateRead(): No previous state.\n");
        }
        zmMutexUnlock(&rec->mutex, "zmProductStateRead");
    }
    zmMutexUnlock(&zmMutexProductList, "zmProductStateRead");
}

void zmProductStateWrite(int takeListLock)
{
    if (takeListLock)
        zmMutexLock(&zmMutexProductList, "zmProductStateWrite");
    zmLog(&zmDbgDeskAgent, 0, "zmProductStateWrite(): Writing product state files...\n");
    zmDirMakePath(productPath("state").c_str());
    for (zmListNode *node = g_zmProductList.head; node; node = node->next) {
        zmProductRec *rec = static_cast<zmProductRec *>(node->data);
        zmMutexLock(&rec->mutex, "zmProductStateWrite");
        zmLog(&zmDbgDeskAgent, 0, "zmProductStateWrite(): Writing product %s...\n", rec->id);
        std::string state = productPath(std::string("state/product-") + rec->id + ".sta");
        char err[256] = "";
        if (!zmFileWriteText(state.c_str(), rec->zipName, 0, err, 0644))
            zmLog(&zmDbgDeskAgent, 0, "zmProductStateWrite(): COULD NOT WRITE '%s' (%s)!!!\n", state.c_str(),
                  err);
        zmMutexUnlock(&rec->mutex, "zmProductStateWrite");
    }
    if (takeListLock)
        zmMutexUnlock(&zmMutexProductList, "zmProductStateWrite");
}

void zmProductLog(zmDebugRec **log, const char *label)
{
    zmLog(log, 0, "zmProductLog(): Product List (%s):\n", label);
    zmMutexLock(&zmMutexProductList, "zmProductLog");
    int entry = 0;
    for (zmListNode *node = g_zmProductList.head; node; node = node->next) {
        zmProductRec *rec = static_cast<zmProductRec *>(node->data);
        zmMutexLock(&rec->mutex, "zmProductLog");
        zmLog(log, 0, "zmProductLog():    Entry %d:\n", entry++);
        zmLog(log, 0, "zmProductLog():       ID:        '%s'\n", rec->id);
        zmLog(log, 0, "zmProductLog():       Name:      '%s'\n", rec->name);
        zmLog(log, 0, "zmProductLog():       Exe:       '%s'\n", rec->exe);
        zmLog(log, 0, "zmProductLog():       Params:    '%s'\n", rec->params);
        zmLog(log, 0, "zmProductLog():       Zip File:  '%s'\n", rec->zipName);
        zmLog(log, 0, "zmProductLog():       Chksum:    '%lu'\n",
              static_cast<unsigned long>(rec->productionCrc));
        zmLog(log, 0, "zmProductLog():       Version:   '%s'\n", rec->version);
        zmMutexUnlock(&rec->mutex, "zmProductLog");
    }
    if (!entry)
        zmLog(log, 0, "zmProductLog():    none\n");
    zmMutexUnlock(&zmMutexProductList, "zmProductLog");
}

void zmProductsRegister()
{
    zmDeskSetStep(zmDeskStep::LoadProducts, zmLoadProducts);
}

void zmProductsReset()
{
    zmMutexLock(&zmMutexProductList, "zmProductsReset");
    while (g_zmProductList.head)
        zmListRemove(&g_zmProductList, g_zmProductList.head);
    g_zmProductCount = 0;
    g_zmProductVersionSend = 0;
    zmMutexUnlock(&zmMutexProductList, "zmProductsReset");
}
