// `.reg` text reaches the registry layer from files that `zmreg import` and
// the programs' regedit runs are given, and from the hive files themselves.
// Any bytes are parsed (broken lines reported, never read past); the tree
// they build, written out as the hive files are and parsed again, is the
// same tree without a single error.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/linux/registry_text.h"

namespace
{
// Applies every operation, as a load or an import applies a text, and
// writes the hives out as one text.
std::string applyAndFormat(const ZmRegParsed &parsed)
{
    ZmRegNode hives[ZM_HIVE_COUNT];
    ZmRegTextPass passes[ZM_HIVE_COUNT] = {ZmRegTextPass(0), ZmRegTextPass(1), ZmRegTextPass(2),
                                           ZmRegTextPass(3)};
    for (const ZmRegOp &op : parsed.ops)
        zmRegApplyOp(&hives[op.hive], op, &passes[op.hive]);
    std::string text = ZM_REG_TEXT_HEADER;
    for (int h = 0; h < ZM_HIVE_COUNT; h++)
        zmRegFormatKey(&text, zmRegHiveName(h), hives[h], true);
    return text;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ZmRegParsed parsed = zmRegParseText(std::string_view(reinterpret_cast<const char *>(data), size));
    for (const ZmRegOp &op : parsed.ops)
        if (op.hive < 0 || op.hive >= ZM_HIVE_COUNT || (op.kind == ZmRegOpKind::DeleteKey && op.path.empty()))
            std::abort();
    std::string written = applyAndFormat(parsed);
    ZmRegParsed again = zmRegParseText(written);
    if (!again.errors.empty() || applyAndFormat(again) != written)
        std::abort();
    return 0;
}
