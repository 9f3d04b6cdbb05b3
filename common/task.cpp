#include "common/task.h"

#include <string>
#include <vector>

#include "common/files.h"
#include "common/memory.h"
#include "common/strings.h"
#include "zm/platform/clock.h"
#include "zm/platform/launch.h"
#include "zm/platform/programs.h"
#include "zm/platform/winerror.h"

namespace
{

// The argument vector of a command line with its program resolved; false
// (last error 2) when the table has no program for it.
bool buildArgv(const char *cmdLine, const char *program, const char *workDir, std::vector<std::string> *argv)
{
    *argv = zmLaunchSplitCommandLine(cmdLine ? cmdLine : "");
    // A given program runs with the whole line as its arguments (cmd.exe
    // reads "/c FILE" from the line it is given).
    if (program && *program)
        argv->insert(argv->begin(), program);
    if (!zmPlatProgramArgv(argv, workDir ? workDir : "")) {
        zmPlatSetLastError(ZM_ERROR_FILE_NOT_FOUND);
        return false;
    }
    return true;
}

void errorText(char *text)
{
    if (text)
        zmLastErrorText(text);
}

int detached(const char *cmdLine, const char *workDir, char *text, int *pid)
{
    ZmLaunchSpec spec;
    if (!buildArgv(cmdLine, nullptr, workDir, &spec.argv)) {
        errorText(text);
        return 0;
    }
    spec.workDir = workDir ? workDir : "";
    std::string error;
    int started = 0;
    if (!zmLaunchDetached(spec, &started, &error)) {
        errorText(text);
        return 0;
    }
    if (pid)
        *pid = started;
    if (text)
        zmStrCopyN(text, "Success", ZM_ERR_LEN);
    return 1;
}

} // namespace

int zmRunTaskWithTimeout(const char *cmdLine, const char *workDir, const char *outFile, char *err,
                         const char *program, int timeoutSeconds)
{
    if (err)
        err[0] = '\0';
    ZmLaunchSpec spec;
    if (!buildArgv(cmdLine, program, workDir, &spec.argv)) {
        errorText(err);
        return 0;
    }
    spec.workDir = workDir ? workDir : "";
    if (outFile && *outFile) {
        spec.outFile = outFile;
        spec.errToOut = true;
    }
    spec.keepOnTimeout = true;
    int64_t limitMs = static_cast<int64_t>(timeoutSeconds > 0 ? timeoutSeconds : 30) * 1000;
    ZmLaunchResult result;
    std::string error;
    if (!zmLaunchRun(spec, limitMs, &result, &error)) {
        errorText(err);
        return 0;
    }
    if (result.timedOut && err)
        zmStrCopyN(err, ZM_TASK_TIMEOUT_TEXT, ZM_ERR_LEN);
    if (!spec.outFile.empty()) {
        for (int i = 0; i < 50; ++i) {
            int64_t size = zmFileSize(outFile);
            if (size != 0)
                break; // something in it, or gone (-1)
            zmPlatSleep(100);
        }
    } else {
        zmPlatSleep(1000);
    }
    return 1;
}

int zmLaunchDetached(const char *cmdLine, const char *workDir, char *text)
{
    return detached(cmdLine, workDir, text, nullptr);
}

int zmLaunchDetachedPid(const char *cmdLine, const char *workDir, char *text, int *pid)
{
    return detached(cmdLine, workDir, text, pid);
}
