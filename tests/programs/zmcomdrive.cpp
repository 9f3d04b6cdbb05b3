// Runs the communication thread of the agent in a home folder, for the
// end-to-end tests before the agent's own entry exists: the start-up steps
// it needs, then the thread's start and a number of passes.
//
// Options: --home DIR (required), --passes N (default 3; 0: until the file
// "stop" appears in the home), --option RUN (a console run variant: n, nd,
// ns, nsd, qa, qad, qand), --type AGENT_TYPE (default StandardClient),
// --gwinfo 1 (the gateway information query only: prints the four values or
// the error text).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "agent/core/cfgbuf.h"
#include "agent/core/cfgcheck.h"
#include "agent/core/comrec.h"
#include "agent/core/comthread.h"
#include "agent/core/meta.h"
#include "agent/core/netlink.h"
#include "agent/core/remotecfg.h"
#include "agent/core/runflags.h"
#include "agent/core/valist.h"
#include "common/files.h"
#include "common/home.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/spool.h"
#include "common/strings.h"
#include "common/wire/frame.h"
#include "zm/platform/platform.h"

int main(int argc, char **argv)
{
    std::string home, option = "n", type = "StandardClient";
    int passes = 3, gwinfo = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i];
        if (k == "--home")
            home = argv[i + 1];
        else if (k == "--passes")
            passes = std::atoi(argv[i + 1]);
        else if (k == "--option")
            option = argv[i + 1];
        else if (k == "--type")
            type = argv[i + 1];
        else if (k == "--gwinfo")
            gwinfo = std::atoi(argv[i + 1]);
    }
    if (home.empty() || chdir(home.c_str()) != 0) {
        std::fprintf(stderr, "zmcomdrive: --home DIR is required\n");
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    zmHomeSet(home.c_str());
    for (const char *d : {"tmp", "tmp/saveCfg", "data", "log", "state", "api", "virtualAgents",
                          "virtualAgents/data", "override", "data/gateway"})
        zmPlatMakeDirs(zmHomePath(d));
    zmDebugMutexInit();
    zmLogSetAdvanced(1);
    for (auto [name, rec] : {std::pair{"agent.dbg", &zmDbgAgent},
                             {"communication.dbg", &zmDbgCommunication},
                             {"data.dbg", &zmDbgData}})
        zmDebugRecAllocate(name, rec);
    zmDebugOpen(&zmDbgAgent, 1);
    // As in the agent's run: heap checks only when the communication section asks.
    zmMemCheckSet(0);
    zmRunFlagsReset();
    zmCfgBufInit();
    zmDpQueueInit();
    zmLogIdInit();
    zmLinkInit();
    zmVaListInit();
    zmSocketStartup();
    if (!zmComRemoteCfgRead(ZM_REMOTE_CFG)) {
        std::fprintf(stderr, "zmcomdrive: no %s\n", ZM_REMOTE_CFG);
        return 2;
    }
    if (!zmRunFlagsForOption(option.c_str())) {
        std::fprintf(stderr, "zmcomdrive: unknown run option '%s'\n", option.c_str());
        return 2;
    }
    zmAgentTypeApply(type);
    zmLoginSetAgent("1.0.0", type);
    char addr[64] = "", err[ZM_ERR_LEN] = "";
    if (zmIsDottedQuad(g_zmComRec.server.c_str(), err) ||
        !zmResolveHost(g_zmComRec.server.c_str(), addr, err))
        g_zmComRec.serverAddr = g_zmComRec.server;
    else
        g_zmComRec.serverAddr = addr;
    zmComGeneratePwd(1);
    if (gwinfo) {
        std::string var, customer, version, fileId;
        if (zmGatewayInfoQuery(&g_zmComRec, &var, &customer, &version, &fileId))
            std::printf("version=%s fileid=%s var=%s customer=%s\n", version.c_str(), fileId.c_str(),
                        var.c_str(), customer.c_str());
        else
            std::printf("failed: %s\n", g_zmComRec.errText.c_str());
        if (zmNetIsValid(g_zmComRec.sock))
            zmComRecClose(&g_zmComRec);
        return 0;
    }
    g_zmAgent.clientId = g_zmComRec.clientId;
    zmCfgLoad(g_zmRun.qaMode ? ZM_QA_CFG_FILE : ZM_CFG_FILE);

    zmComSchedule s;
    if (!zmComStart(&s)) {
        for (int i = 0; passes == 0 ? !zmPathExists("stop") : i < passes; i++) {
            if (g_zmRun.qaMode)
                zmQaCfgReload(&s.qaMTime);
            zmSleepSeconds(1);
        }
    } else {
        for (int i = 0; passes == 0 ? !zmPathExists("stop") : i < passes; i++)
            zmComPass(&s);
    }
    if (g_zmComRec.sock != -1)
        zmSendCloseNotice(g_zmComRec.sock);
    std::printf("zmcomdrive: done\n");
    std::fflush(stdout);
    _exit(0);
}
