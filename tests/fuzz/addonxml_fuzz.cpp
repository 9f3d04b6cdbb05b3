// An add-on's addon.xml, as the add-on scan reads it: whatever the file, the
// scan never fails, and an add-on it finds is found by the value the file's id
// element holds (unescaped, whole), in the folder the file was in; an id
// longer than its field finds none.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/files.h"
#include "common/xml.h"
#include "robot/addon.h"
#include "tests/fuzz/fuzz_home.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        zmFuzzAgentHome({"addon", "log"});
        ready = true;
    }
    zmAddonReset();
    zmAddonInit();
    zmFuzzWrite("addon/pack/addon.xml", data, size);
    zmAddOnCheck();
    // The id as the scan's own reader sees the file.
    char err[1024] = "";
    char *text = zmFileReadAlloc((zmFuzzHome() + "/addon/pack/addon.xml").c_str(), err);
    std::string id(text ? std::strlen(text) + 1 : 1, '\0');
    if (text) {
        zmXmlGetTag(text, "id", id.data(), static_cast<int>(id.size()));
        zmXmlUnescape(id.data());
    }
    std::free(text);
    id.resize(std::strlen(id.c_str()));
    std::string folder;
    int found = zmAddonDir(id.c_str(), &folder);
    if (found != (!id.empty() && id.size() <= 255) || (found && folder != "pack"))
        std::abort();
    return 0;
}
