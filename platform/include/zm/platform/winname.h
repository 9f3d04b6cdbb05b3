// Names the layer reads from the machine, handed up as Windows could hold
// them, and the one form in which such a name is compared. A Linux name may
// hold any byte but NUL (a command name even '/'): TAB, line feed or '|' in
// it would break every tab-, line- or '|'-separated result that carries it,
// and bytes that are not UTF-8 the UTF-8 wire. Each such character becomes
// '_', and each invalid sequence U+FFFD, once, where the layer reads the name.
//   zmWinName     image, account and computer names: control characters and
//                 the characters a Windows file name cannot hold
//   zmWinLabel    terminal lines, whose slash is theirs ("pts/0"): control
//                 characters and '|'
//   zmWinText     texts that are shown, not compared as names (a service's
//                 display name): control characters only
//   zmWinNameKey  the form both sides of a comparison with such a name take
#pragma once

#include <string>

std::string zmWinName(std::string name);
std::string zmWinLabel(std::string label);
std::string zmWinText(std::string text);

// A name as the machine holds it, as the layer hands it up, or as a result
// cell shows it (braces become parentheses there) gives one key: zmWinName,
// then braces as parentheses, then Unicode simple case folding (zmUtf8Fold),
// as Windows compares image, service and account names without case.
// Whoever compares a name from a file, a peer or a user with one the layer
// handed up maps both through this key. A shown name that stands for several
// real names ("a_b" for "a|b" and "a_b") stands for each of them, as an
// action on an image name acts on every process of that name; where a name
// may also be meant as it is written (a service's), its exact match comes
// first and the key only when there is none.
std::string zmWinNameKey(std::string name);
