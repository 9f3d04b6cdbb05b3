// Creation of ZIP archives in the program's own process (libzip), for the
// support channel's zip command, so that no downloaded program is run:
//   zmZipCreate   an archive of files and folders (folders with everything
//                 below them), named in the archive as given
// Symbolic links are not followed and not stored (a link could point out of
// the home). The archive is written under a temporary name and renamed, so a
// failed run leaves no half archive.
#pragma once

#include <string>
#include <vector>

// Paths are relative to base (the home). 1 when every item is in the
// archive; 0 with an English error text (an item that does not exist, an
// archive that cannot be written).
int zmZipCreate(const std::string &base, const std::string &archive, const std::vector<std::string> &items,
                std::string *err);
