#include "agent/core/alarmsent.h"

#include <mutex>
#include <string>
#include <vector>

namespace
{
struct zmAlarmSentRec {
    bool inUse = false;
    std::string id, queue;
};

std::mutex g_lock;
// Slots are reused, never removed, as the list only ever holds the alarms
// whose diagnostics are on their way.
std::vector<zmAlarmSentRec> g_sent;

// The id of a file name: the name without its type character and ".dat".
std::string idOf(const char *fileName)
{
    std::string name = fileName ? fileName : "";
    if (name.size() >= 5 && name.compare(name.size() - 4, 4, ".dat") == 0)
        name.resize(name.size() - 5);
    return name;
}
} // namespace

int zmAlarmSentUpdate(const char *fileName, char mode, const char *queue)
{
    std::string id = idOf(fileName), q = queue ? queue : "";
    std::lock_guard<std::mutex> l(g_lock);
    switch (mode) {
    case 'a':
        for (zmAlarmSentRec &r : g_sent) {
            if (!r.inUse) {
                r = {true, id, q};
                return 1;
            }
        }
        g_sent.push_back({true, id, q});
        return 1;
    case 'c':
        for (const zmAlarmSentRec &r : g_sent)
            if (r.inUse && r.id == id && r.queue == q)
                return 1;
        return 0;
    case 'd':
        for (zmAlarmSentRec &r : g_sent) {
            if (r.inUse && r.id == id && r.queue == q) {
                r.inUse = false;
                break;
            }
        }
        return 1;
    default:
        return 0;
    }
}

void zmAlarmSentReset()
{
    std::lock_guard<std::mutex> l(g_lock);
    g_sent.clear();
}
