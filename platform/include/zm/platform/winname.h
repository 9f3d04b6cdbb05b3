// Names the layer reads from the machine, handed up as Windows could hold
// them, and the one form in which such a name is compared. A Linux name may
// hold any byte but NUL (a command name even '/'): TAB, line feed or '|' in
// it would break every tab-, line- or '|'-separated result that carries it.
// Each such character becomes '_', once, where the layer reads the name.
//   zmWinName     image, account and computer names: control characters and
//                 the characters a Windows file name cannot hold
//   zmWinLabel    terminal lines, whose slash is theirs ("pts/0"): control
//                 characters and '|'
//   zmWinNameKey  the form both sides of a comparison with such a name take
#pragma once

#include <string>

std::string zmWinName(std::string name);
std::string zmWinLabel(std::string label);

// A name as the machine holds it, as the layer hands it up, or as a result
// cell shows it (braces become parentheses there) gives one key: zmWinName,
// then braces as parentheses, then ASCII lower case, as Windows compares
// image, service and account names. Whoever compares a name from a file, a
// peer or a user with one the layer handed up maps both through this key.
// A shown name that stands for several real names ("a_b" for "a|b" and
// "a_b") stands for each of them: a look-up finds every one, as an action on
// an image name acts on every process of that name.
std::string zmWinNameKey(std::string name);
