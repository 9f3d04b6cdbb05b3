// Names placed in a command result, so that none can break the result's form
// (what the layer reads is already free of the separators Windows names
// cannot hold; a service's display name may hold any of them).
//   zmCellText    a name in or beside a marked cell: braces become
//                 parentheses, so that it neither opens a cell ("{!") nor
//                 closes a key ("}"); control characters (a row's TAB and
//                 line feed) become '_'
//   zmShownText   a name that is only a cell's shown text (a service's):
//                 as it is, but an opening mark "{!" becomes "(!" and
//                 control characters '_'; what the name key finds again
//   zmFieldText   a field of a mobile record: control characters and '|'
//                 become '_'
#pragma once

#include <string>

std::string zmCellText(std::string name);
std::string zmShownText(std::string name);
std::string zmFieldText(std::string name);
