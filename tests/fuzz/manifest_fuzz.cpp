// A package's manifest, split at line feeds as the agent reads it. Whatever
// the text: an accepted manifest names a non-empty id and name that fit the
// record, an id and exe that may become paths, and applying it twice leaves
// the record as the first application made it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "deskagent/deskstate.h"
#include "deskagent/products.h"
#include "tests/fuzz/fuzz_home.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int ready = (zmFuzzHome(), zmLogSetOff(1), zmMutexInit(&zmMutexProductList, "productList"), 1);
    (void)ready;
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();
    std::vector<std::string> parts;
    size_t at = 0;
    for (size_t lf; (lf = text.find('\n', at)) != std::string::npos; at = lf + 1)
        parts.push_back(text.substr(at, lf - at));
    parts.push_back(text.substr(at));
    std::vector<char *> lines;
    for (std::string &p : parts)
        lines.push_back(p.data());
    zmProductsReset();
    char err[256] = "";
    zmManifest manifest;
    int ok = zmProductManifestRead(lines.data(), static_cast<int>(lines.size()), &manifest, err);
    if (!ok) {
        if (!err[0] || zmProductParseManifest(lines.data(), static_cast<int>(lines.size()), err))
            std::abort();
        return 0;
    }
    if (!manifest.id[0] || !manifest.name[0] || !zmProductNameSafe(manifest.id, 0) ||
        (manifest.exe[0] && !zmProductNameSafe(manifest.exe, 1)))
        std::abort();
    zmProductRec *rec = zmProductParseManifest(lines.data(), static_cast<int>(lines.size()), err);
    if (!rec || zmProductParseManifest(lines.data(), static_cast<int>(lines.size()), err) != rec)
        std::abort();
    if (std::strcmp(rec->name, manifest.name) || std::strcmp(rec->exe, manifest.exe) ||
        std::strcmp(rec->params, manifest.params) || rec->runnable != (manifest.exe[0] != 0))
        std::abort();
    return 0;
}
