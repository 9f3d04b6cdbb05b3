// Input cost rows of the desktop agent's readers of server text: the allowed
// list (m5), the m2 link, the map file, a package's manifest, a reply page as
// its log line masks it, and the download list it shares with the sister
// updater.
#include <string>
#include <vector>

#include "bench/input_cost.h"
#include "common/downloadlist.h"
#include "common/lines.h"
#include "common/secretmask.h"
#include "deskagent/commlist.h"
#include "deskagent/products.h"

namespace
{

// The m5 page: one NV element per product.
void AllowedListParse(benchmark::State &state)
{
    std::string page = "<ArrayOfNV>";
    for (int64_t i = 0; i < state.range(0); ++i)
        page += "<NV><N>P" + std::to_string(i) + "</N><V>1</V></NV>";
    page += "</ArrayOfNV>";
    std::vector<zmAllowedNV> pairs;
    for (auto _ : state)
        benchmark::DoNotOptimize(zmAllowedParse(page.c_str(), &pairs));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// An m2 page whose link comes after other elements.
void MapLinkParse(benchmark::State &state)
{
    std::string page;
    for (int64_t i = 0; i < state.range(0); ++i)
        page += "<note>n" + std::to_string(i) + "</note>";
    page += "<string>https://dl.test/c1/c1.map</string>";
    std::string link, base, map;
    for (auto _ : state)
        benchmark::DoNotOptimize(zmMapLinkParse(page.c_str(), &link, &base, &map));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A map file whose entry for this OS id is its last line.
void MapFileParse(benchmark::State &state)
{
    std::string body = "TDWL_MAP\r\n";
    for (int64_t i = 0; i < state.range(0); ++i)
        body += "Win32_" + std::to_string(i) + "\t123\tc1-" + std::to_string(i) + ".zip\r\n";
    body += "Win32_XP\t123\tc1-xp.zip\r\n";
    zmMapEntry entry;
    for (auto _ : state)
        benchmark::DoNotOptimize(zmMapFileParse(body.c_str(), "Win32_XP", &entry));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A manifest as read from a package: split at line feeds, then read.
void ManifestRead(benchmark::State &state)
{
    std::string text = "PRODUCT_ID=C1\nPRODUCT_NAME=Product one\nEXE=1|bin\\run\n";
    for (int64_t i = 0; i < state.range(0); ++i)
        text += "FILE=" + std::to_string(i) + "|lib\\f" + std::to_string(i) + ".dat\n";
    for (auto _ : state) {
        std::vector<std::string> split = zmLines(text, zmLineEnd::None);
        std::vector<char *> lines;
        for (std::string &line : split)
            lines.push_back(line.data());
        zmManifest manifest;
        char err[256];
        benchmark::DoNotOptimize(
            zmProductManifestRead(lines.data(), static_cast<int>(lines.size()), &manifest, err));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A reply page as the post's log line shows it, every secret element masked.
void ReplyPageMask(benchmark::State &state)
{
    std::string page;
    for (int64_t i = 0; i < state.range(0); ++i)
        page += "<RobotSecret>s" + std::to_string(i) + "</RobotSecret>";
    for (auto _ : state)
        benchmark::DoNotOptimize(zmMaskElement(page, "RobotSecret"));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// tmp/download/list.txt as the sister updater reads it.
void DownloadListParse(benchmark::State &state)
{
    std::string text;
    for (int64_t i = 0; i < state.range(0); ++i)
        text += zmDownloadListLine("c" + std::to_string(i) + ".zip", 7, "https://dl.test/c");
    for (auto _ : state)
        benchmark::DoNotOptimize(zmDownloadListParse(text.c_str()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

ZM_INPUT_COST(AllowedListParse, 20000);
ZM_INPUT_COST(MapLinkParse, 200000);
ZM_INPUT_COST(MapFileParse, 200000);
ZM_INPUT_COST(ManifestRead, 40000);
ZM_INPUT_COST(ReplyPageMask, 50000);
ZM_INPUT_COST(DownloadListParse, 10000);
