// The Support view's tests, without widgets:
//   zmSupportTests   the tests of a component ("Agent", "Agent Update")
//   zmSupportArgs    the arguments a test passes to the component's program
#pragma once

#include <string>
#include <vector>

#include "managers/agentmanager/cfgfile.h"

const std::vector<std::string> &zmSupportTests(const std::string &component);
// Each field of the configuration views is one argument, empty ones too.
std::vector<std::string> zmSupportArgs(const std::string &component, const std::string &test,
                                       const ZmCfgValues &fields);
