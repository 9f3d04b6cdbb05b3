// The migration list of the gateway updater: OS ids mapped to migration
// bundles below "<update host>/migrate", their copies in migrate/, and the
// allow file of the VAR ID (log migrate.dbg):
//   zmMigrateDriver     one pass every 120 s (called every second)
//   zmMigrateUpdates    map and bundles (the list under "migrateList", which
//                       it takes after it has read the bundle names, so it
//                       never waits for "bundleList" holding it, and never
//                       holds across a fetch); the OS ids come from the
//                       "agent-" names of the bundle list and of those that
//                       left it since the last pass
//   zmMigrateAllow      the allow file (text under "migrateAllow")
//   zmMigrateAvailable  the update server's look-up for 'm'
//   zmMigrateAllowed    whether a client may migrate
//   zmMigrateMap        the map file's URL parts by OS id
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

struct zmDownloadSettings;
struct zmDebugRec;

constexpr int ZM_MIGRATE_INTERVAL = 120;

extern zmDebugRec *zmDbgMigrate; // migrate.dbg, opened by the driver's first call

void zmMigrateDriver(const zmDownloadSettings &s);
void zmMigrateUpdates(const zmDownloadSettings &s);
void zmMigrateAllow(const zmDownloadSettings &s);
// 1 with the production checksum and the bundle's path (below migrate/,
// without ".zip", '\'-separated as in the 'c' answer) when a bundle is ready
// for the OS id; 0 otherwise (an unknown OS id is added for the next pass,
// while the list holds fewer than 1024 or the last map names it; a pass with
// a map drops the added ids that no map line names, unless the bundle list
// names them).
int zmMigrateAvailable(const char *osId, uint32_t *checksum, std::string *path);
// 1 when a line of the allow text is exactly the client id, "KS_ALL" or
// "KS_CUST_<customer id>".
int zmMigrateAllowed(const char *clientId, const char *customerId);
// The map's text (lines at line feeds, one CR cut) indexed by the OS ids its
// lines stand for: the URL part of the first line that begins with the id,
// then a separator that is no id character, then the part; "" for none.
class zmMigrateMap
{
public:
    explicit zmMigrateMap(const char *text);
    zmMigrateMap(const zmMigrateMap &) = delete; // the index points into its own text
    zmMigrateMap &operator=(const zmMigrateMap &) = delete;
    std::string lookup(const std::string &osId) const;

private:
    std::string text_;
    std::unordered_map<std::string_view, std::string_view> parts_;
};

// Tests: forget the list, the allow text and the pass times; unless keepLog,
// the next driver call opens migrate.dbg anew.
void zmMigrateReset(int keepLog = 0);
