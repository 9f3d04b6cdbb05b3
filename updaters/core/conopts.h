// Console options every updater has alike:
//   zmUpdArgAt       argv[i], or NULL past the end
//   zmUpdOptVersion  -v [file]: the version and a line feed, or the file
//   zmUpdOptOsId     -osid [file]: "OSID: %s\n" of the current folder's
//                    OS id, or the id written into the file
#pragma once

#include <cstdio>

const char *zmUpdArgAt(int argc, char **argv, int i);
void zmUpdOptVersion(int argc, char **argv, FILE *out, const char *version);
void zmUpdOptOsId(int argc, char **argv, FILE *out);
