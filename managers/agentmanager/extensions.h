// The Extensions view's reading of state/exts.sta, without widgets:
//   zmExtEntries  the non-empty lines (LF or CR LF), each "<name>TAB<version>"
//   zmExtName     the text before the first TAB, the whole entry without one
#pragma once

#include <string>
#include <vector>

std::vector<std::string> zmExtEntries(const std::string &text);
std::string zmExtName(const std::string &entry);
