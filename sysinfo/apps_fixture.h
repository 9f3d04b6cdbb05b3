// Test helpers of the installed-applications reader: an uninstall entry on
// the test's private registry, and the applications the latest scan found.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/list.h"
#include "sysinfo/apps.h"
#include "zm/platform/registry.h"

inline const std::string kZmUninstall = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
inline const std::string kZmUninstall32 =
    "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// The entry base + sub with its display name and version (null: not set).
inline void zmTestUninstallEntry(const std::string &base, const char *sub, const char *name,
                                 const char *version)
{
    if (name) {
        ASSERT_EQ(zmRegSet(base + sub, "DisplayName", zmRegValueSz(name)), ZM_ERROR_SUCCESS);
    }
    if (version) {
        ASSERT_EQ(zmRegSet(base + sub, "DisplayVersion", zmRegValueSz(version)), ZM_ERROR_SUCCESS);
    }
}

// "name -> version" of each active application, in list order.
inline std::vector<std::string> zmTestActiveApps(const zmList &apps)
{
    std::vector<std::string> out;
    for (zmListNode *n = apps.head; n; n = n->next) {
        auto *a = static_cast<zmAppRec *>(n->data);
        if (a->active)
            out.push_back(std::string(a->name) + " -> " + a->version);
    }
    return out;
}
