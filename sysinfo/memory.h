// The machine's memory load for the poll record.
//   zmMemoryWin32   physical and virtual percent in use, available MB
#pragma once

// Always 1; a memory status that cannot be read leaves the outputs as they were.
int zmMemoryWin32(double *physPct, double *virtPct, double *freeMb);
