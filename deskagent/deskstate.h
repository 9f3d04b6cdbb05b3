// The process-wide state of tdwlagent, as the rest of the runtime library
// keeps its own: home, version, OS id, URL base and web-service URL, the
// agent's keys, the proxy of its posts, the stop flag, and the
// module logs agent.dbg and products.dbg.
#pragma once

#include <atomic>
#include <string>

#include "common/log.h"
#include "common/mutex.h"
#include "common/secretmask.h"

#define ZM_DESK_SERVICE "Tidewell Agent"
#define ZM_DESK_VERSION "2.0.0021"
#define ZM_DESK_KEY "SOFTWARE\\Tidewell\\Agent"
#define ZM_DESK_ROBOT_KEY "SOFTWARE\\Tidewell"
#define ZM_DESK_SERVICE_PATH "/remotews3/tdwl_agent_ws.asmx"
// Where console output goes into agent.dbg instead of a file.
#define ZM_DESK_LOG_TARGET "TDWL-AGENT"
#define ZM_DESK_MASK ZM_SECRET_MASK

struct zmDeskProxy {
    int on = 0;
    std::string server;
    int port = 80;
    int authOn = 0;
    std::string auth;      // "user:password"
    int authScrambled = 0; // auth already in the stored form (the portable edition's)
};

struct zmDeskState {
    std::string home;
    std::string version = ZM_DESK_VERSION;
    std::string osId, osMajor;
    std::string locale, winDir;
    std::string givenUrl; // -u
    std::string urlBase;  // settled by zmSetUrlBase
    std::string serviceUrl;
    std::string agentId, agentSecret;
    zmDeskProxy proxy;
    std::atomic<int> stop{0};
};

extern zmDeskState g_zmDesk;
extern zmDebugRec *zmDbgDeskAgent, *zmDbgDeskProducts;
extern zmMutex zmMutexProductList, zmMutexInstall, zmMutexProcess;
