// The ICA, gateway-agent and update-list keys come from the server: any text
// is parsed without harm; the same text parsed again, as each thread does
// with every configuration it is handed, leaves the same records and adds
// none twice; and the update list it gives is whole CR LF lines.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "agent/netcheck/gwag.h"
#include "agent/netcheck/ica.h"
#include "agent/netcheck/updlist.h"
#include "agent/netcheck/url.h"
#include "common/exclude.h"
#include "common/spool.h"
#include "common/strings.h"
#include "tests/fuzz/fuzz_home.h"

namespace
{
template <class Rec, class Fn> void each(const zmList &list, Fn fn)
{
    for (const zmListNode *n = list.head; n; n = n->next)
        fn(static_cast<const Rec *>(n->data));
}

std::string text(const char *s)
{
    return s ? s : "(null)";
}

// Every record of the three lists and the switches of the checks.
std::string state()
{
    std::string s;
    each<zmIcaRec>(g_zmIcaList, [&](const zmIcaRec *r) {
        s += "i " + text(r->host) + " " + std::to_string(r->enabled) + " " + std::to_string(r->port) + " " +
             std::to_string(r->frequency) + " " + std::to_string(r->threshold) + " " +
             std::to_string(r->timeout) + "\n";
    });
    each<zmGwAgPingRec>(g_zmGwAgPingList, [&](const zmGwAgPingRec *t) {
        s += "p " + text(t->name) + " " + t->address + " " + std::to_string(t->enabled) + " " +
             std::to_string(t->free) + " " + std::to_string(t->retries) + " " + std::to_string(t->timeout) +
             " " + std::to_string(t->threshold) + "\n";
    });
    each<zmUrlRec>(g_zmGwAgUrlList, [&](const zmUrlRec *t) {
        s += "u " + text(t->name) + " " + text(t->url) + " " + std::to_string(t->enabled) + " " +
             std::to_string(t->reusable) + " " + std::to_string(t->timeout) + " " +
             std::to_string(t->threshold) + "\n";
    });
    for (const zmGwAgCheckCfg *c : {&g_zmGwAgPingCfg, &g_zmGwAgUrlCfg})
        s += std::to_string(c->enabled) + " " + std::to_string(c->frequency) + " " +
             std::to_string(c->trend) + "\n";
    s += std::to_string(g_zmIcaCfg.enabled) + " " + std::to_string(g_zmIcaCfg.alarms) + " " +
         std::to_string(g_zmIcaCfg.trend);
    return s;
}

void parse(const std::string &cfg)
{
    zmIcaParse(cfg.c_str());
    zmGwAgPingCfgParse(cfg.c_str());
    zmGwAgUrlCfgParse(cfg.c_str());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = [] {
        zmFuzzHome();
        zmLogIdInit();
        zmDpQueueInit();
        zmExcludeListInit();
        zmIcaInit();
        return true;
    }();
    (void)ready;
    zmIcaCfgReset();
    zmGwAgPingInit();
    std::string cfg(reinterpret_cast<const char *>(data), size);
    parse(cfg);
    std::string first = state();
    parse(cfg);
    if (state() != first)
        std::abort();

    std::string list = zmUpdateListText(cfg);
    for (size_t i = 0; i < list.size(); i++) {
        bool crlf = list[i] == '\r' && i + 1 < list.size() && list[i + 1] == '\n';
        if ((list[i] == '\r' && !crlf) || (list[i] == '\n' && (i == 0 || list[i - 1] != '\r')))
            std::abort();
    }
    if (!list.empty() && list.back() != '\n')
        std::abort();
    return 0;
}
