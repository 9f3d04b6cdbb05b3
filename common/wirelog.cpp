#include "common/wirelog.h"

#include <atomic>

#include "common/log.h"
#include "common/wire/frame.h"

namespace
{
std::atomic<zmDebugRec **> g_bytesLog{nullptr};
std::atomic<zmDebugRec **> g_notesLog{nullptr};

void frameSent(char command, int len)
{
    if (zmDebugRec **log = g_bytesLog.load())
        zmDebugLog(log, "%c %d\n", command, len);
}

void note(const char *text)
{
    if (zmDebugRec **log = g_notesLog.load())
        zmDebugLog(log, "%s", text);
}
} // namespace

void zmFrameSetBytesLog(zmDebugRec **log)
{
    g_bytesLog = log;
    zmFrameSetSentHook(log ? frameSent : nullptr);
}

void zmFrameSetNotesLog(zmDebugRec **log)
{
    g_notesLog = log;
    zmFrameSetNoteHook(log ? note : nullptr);
}
