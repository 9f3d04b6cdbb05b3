// Input cost rows of the desktop agent's readers of server text: the allowed
// list (m5), the map file, the m2 link, a package's manifest, and the
// download list it shares with the sister updater.
#include <string>
#include <vector>

#include "bench/input_cost.h"
#include "common/downloadlist.h"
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

} // namespace

ZM_INPUT_COST(AllowedListParse, 20000);
