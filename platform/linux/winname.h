// Names the layer reads from the machine, handed up as Windows could hold
// them. A Linux name may hold any byte but NUL (a command name even '/'):
// TAB, line feed or '|' in it would break every tab-, line- or '|'-separated
// result that carries it. Each such character becomes '_', once, where the
// layer reads the name.
//   zmWinName    image, account and computer names: control characters and
//                the characters a Windows file name cannot hold
//   zmWinLabel   terminal lines, whose slash is theirs ("pts/0"): control
//                characters and '|'
#pragma once

#include <string>

std::string zmWinName(std::string name);
std::string zmWinLabel(std::string label);
