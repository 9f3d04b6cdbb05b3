// Meta input files as the updaters write them into the agent's api folder,
// byte for byte, and the meta data point the agent makes of each (its
// payload behind the client and VAR ids). The updaters' tests pin the bytes
// they write to these texts and the agent's tests read the same texts, so
// the two programs meet on one file format without either linking the other.
#pragma once

struct ZmMetaFileGolden {
    const char *name;    // in the api folder
    const char *text;    // the file
    const char *payload; // the data point's column and value lines
};

// The agent updater's three files: its internal alert (45123 kb against a
// limit of 40000), its version 5.2.1 and "out of sync".
inline const ZmMetaFileGolden kZmUpdaterMetaFiles[] = {
    {"internalAlert.mi",
     "col=Internal Alert\nval=Restarting agent due to potential memory leak (45123 > 40000 kb)\n",
     "Internal Alert\nRestarting agent due to potential memory leak (45123 > 40000 kb)\n"},
    {"update-version.mi", "col=ZM_Updater\nval=5.2.1\n", "ZM_Updater\n5.2.1\n"},
    {"updated.mi", "col=Updated\nval=0\n", "Updated\n0\n"},
};
