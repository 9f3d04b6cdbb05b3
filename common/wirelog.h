// The wire library's notes in the runtime library's debug logs (the library
// itself, common/wire/, is a floor below the logs and logs nothing):
//   zmFrameSetBytesLog   "%c %d\n" (command, frame length) of every frame
//                        written, to bytes.dbg (console option nc); null
//                        switches it off
//   zmFrameSetNotesLog   the library's notes to a log (the agent's
//                        communication.dbg); null drops them
#pragma once

struct zmDebugRec;

void zmFrameSetBytesLog(zmDebugRec **log);
void zmFrameSetNotesLog(zmDebugRec **log);
