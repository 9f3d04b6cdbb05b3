// What the gateway manager finds at start-up and the names it works with:
//   zmFindGatewayHome   home_dir of the gateway updater's service key,
//                       control set by control set, a trailing separator cut
//   zmGwPath            <home>/<name>
#pragma once

#include <string>

#include "managers/lib/registryform.h"
#include "zm/platform/platform.h"

#define ZM_GW_SERVICE "Kestrune Gateway"
#define ZM_GWUP_SERVICE "Kestrune Gateway Updater"
#define ZM_GW_EXE "ksgateway" ZM_EXE_SUFFIX
#define ZM_GWUP_EXE "ksgwupdater" ZM_EXE_SUFFIX
#define ZM_GW_MANAGER_VERSION "2.0.0005"
// Boxes and input boxes that name no title of their own.
#define ZM_GW_MANAGER_TITLE "Zemra Gateway Manager"
#define ZM_GW_MANAGER_CAPTION "Kestrune Gateway Manager - v" ZM_GW_MANAGER_VERSION

// CurrentControlSet, then ControlSet001, then ControlSet002, each tried only
// when the one before cannot be opened; "" when none can.
std::string zmFindGatewayHome(const ZmRegistryForm &registry);
std::string zmGwPath(const std::string &home, const char *name);
