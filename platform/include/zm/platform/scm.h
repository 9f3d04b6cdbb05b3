// The service control manager, without a resident daemon.
//
// A service is the registry key HKLM\SYSTEM\CurrentControlSet\Services\<name>
// (Type, Start, ErrorControl, ImagePath, DisplayName, ObjectName). While it
// runs, <platform root>/scm/run/ holds its status file (written by the
// service's own status reports) and the Unix control socket that the
// service's dispatcher serves. Start launches ImagePath detached (new session,
// the platform root as working folder, output to <root>/scm/log/<name>.out)
// and waits until the dispatcher has connected and reported; a control goes
// through the socket to the handler on the dispatcher's thread; a query reads
// the status file and reads STOPPED once the process is gone. Every status
// report is also appended to <root>/scm/log/<name>.status, so that tests can
// check the order of reports.
//
// Manager side: zmOpenSCManager, zmCreateService, zmOpenService,
// zmCloseServiceHandle, zmDeleteService, zmStartService, zmControlService,
// zmQueryServiceStatus(Ex), zmQueryServiceConfig, zmChangeServiceConfig,
// zmEnumServicesStatus(Ex) (which fail with the registry's code when the
// services' key cannot be read), and zmQueryServiceProgram. Service side: zmStartServiceCtrlDispatcher,
// zmRegisterServiceCtrlHandler(Ex), zmSetServiceStatus, and the status record
// that every service program keeps (ZmServiceReporter).
// Calls behave as their Windows namesakes: false or a null handle on failure
// with the Windows code in zmPlatGetLastError() (1056 already running, 1060
// missing, 1058 disabled, 2 image missing, 1062 not active, 1061 cannot accept
// the control now, 1052 control not accepted, 1053 no answer in time, 1073
// exists, 1072 marked for delete, 122 buffer too small, 234 more data).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "zm/platform/platform.h"
#include "zm/platform/winerror.h"

struct ZmScHandleRec;
using ZmScHandle = ZmScHandleRec *;
using ZmServiceStatusHandle = uintptr_t; // 0 is no handle

enum : ZmDword {
    // service types
    ZM_SERVICE_KERNEL_DRIVER = 0x01,
    ZM_SERVICE_FILE_SYSTEM_DRIVER = 0x02,
    ZM_SERVICE_WIN32_OWN_PROCESS = 0x10,
    ZM_SERVICE_WIN32_SHARE_PROCESS = 0x20,
    ZM_SERVICE_WIN32 = 0x30,
    ZM_SERVICE_INTERACTIVE_PROCESS = 0x100,
    // start types
    ZM_SERVICE_BOOT_START = 0,
    ZM_SERVICE_SYSTEM_START = 1,
    ZM_SERVICE_AUTO_START = 2,
    ZM_SERVICE_DEMAND_START = 3,
    ZM_SERVICE_DISABLED = 4,
    // error control
    ZM_SERVICE_ERROR_IGNORE = 0,
    ZM_SERVICE_ERROR_NORMAL = 1,
    // states
    ZM_SERVICE_STOPPED = 1,
    ZM_SERVICE_START_PENDING = 2,
    ZM_SERVICE_STOP_PENDING = 3,
    ZM_SERVICE_RUNNING = 4,
    ZM_SERVICE_CONTINUE_PENDING = 5,
    ZM_SERVICE_PAUSE_PENDING = 6,
    ZM_SERVICE_PAUSED = 7,
    // enumeration state filter
    ZM_SERVICE_ACTIVE = 1,
    ZM_SERVICE_INACTIVE = 2,
    ZM_SERVICE_STATE_ALL = 3,
    // controls
    ZM_SERVICE_CONTROL_STOP = 1,
    ZM_SERVICE_CONTROL_PAUSE = 2,
    ZM_SERVICE_CONTROL_CONTINUE = 3,
    ZM_SERVICE_CONTROL_INTERROGATE = 4,
    ZM_SERVICE_CONTROL_SHUTDOWN = 5,
    // controls accepted
    ZM_SERVICE_ACCEPT_STOP = 1,
    ZM_SERVICE_ACCEPT_PAUSE_CONTINUE = 2,
    ZM_SERVICE_ACCEPT_SHUTDOWN = 4,
    // ChangeServiceConfig: leave this setting as it is
    ZM_SERVICE_NO_CHANGE = 0xFFFFFFFF,
    // manager access
    ZM_SC_MANAGER_CONNECT = 0x0001,
    ZM_SC_MANAGER_CREATE_SERVICE = 0x0002,
    ZM_SC_MANAGER_ENUMERATE_SERVICE = 0x0004,
    ZM_SC_MANAGER_ALL_ACCESS = 0xF003F,
    // service access
    ZM_SERVICE_QUERY_CONFIG = 0x0001,
    ZM_SERVICE_CHANGE_CONFIG = 0x0002,
    ZM_SERVICE_QUERY_STATUS = 0x0004,
    ZM_SERVICE_ENUMERATE_DEPENDENTS = 0x0008,
    ZM_SERVICE_START = 0x0010,
    ZM_SERVICE_STOP = 0x0020,
    ZM_SERVICE_PAUSE_CONTINUE = 0x0040,
    ZM_SERVICE_INTERROGATE = 0x0080,
    ZM_SERVICE_USER_DEFINED_CONTROL = 0x0100,
    ZM_SERVICE_DELETE = 0x10000,
    ZM_SERVICE_ALL_ACCESS = 0xF01FF,
    ZM_GENERIC_READ = 0x80000000,
    ZM_GENERIC_WRITE = 0x40000000,
    ZM_GENERIC_EXECUTE = 0x20000000,
    ZM_GENERIC_ALL = 0x10000000,
    // handler results
    ZM_ERROR_CALL_NOT_IMPLEMENTED = 120,
};

struct ZmServiceStatus {
    ZmDword serviceType = ZM_SERVICE_WIN32_OWN_PROCESS;
    ZmDword currentState = ZM_SERVICE_STOPPED;
    ZmDword controlsAccepted = 0;
    ZmDword win32ExitCode = 0;
    ZmDword serviceSpecificExitCode = 0;
    ZmDword checkPoint = 0;
    ZmDword waitHint = 0;
};

struct ZmServiceStatusProcess : ZmServiceStatus {
    ZmDword processId = 0;
    ZmDword serviceFlags = 0;
};

// As QUERY_SERVICE_CONFIG: the texts live in the caller's buffer behind it.
struct ZmQueryServiceConfig {
    ZmDword serviceType;
    ZmDword startType;
    ZmDword errorControl;
    char *binaryPathName;
    char *loadOrderGroup;
    ZmDword tagId;
    char *dependencies; // zero-separated list ending with an empty entry
    char *serviceStartName;
    char *displayName;
};

struct ZmEnumServiceStatus {
    char *serviceName;
    char *displayName;
    ZmServiceStatus serviceStatus;
};

struct ZmEnumServiceStatusProcess {
    char *serviceName;
    char *displayName;
    ZmServiceStatusProcess serviceStatusProcess;
};

// --- manager side -----------------------------------------------------------
// machine: null, "" or the local host; database: null or "ServicesActive".
ZmScHandle zmOpenSCManager(const char *machine, const char *database, ZmDword access);
bool zmCloseServiceHandle(ZmScHandle handle);
// A manager or service handle closed when its owner goes.
struct ZmScHandleClose {
    void operator()(ZmScHandle handle) const { zmCloseServiceHandle(handle); }
};
using ZmScOwned = std::unique_ptr<ZmScHandleRec, ZmScHandleClose>;
// Own-process or shared-process services only; startName null is
// "LocalSystem"; password is not kept. dependencies: zero-separated list.
ZmScHandle zmCreateService(ZmScHandle manager, const char *name, const char *displayName, ZmDword access,
                           ZmDword serviceType, ZmDword startType, ZmDword errorControl,
                           const char *binaryPath, const char *loadOrderGroup, ZmDword *tagId,
                           const char *dependencies, const char *startName, const char *password);
ZmScHandle zmOpenService(ZmScHandle manager, const char *name, ZmDword access);
// A stopped service goes at once; a running one is marked and goes when it
// stops (1072 for every later start, create or delete of it).
bool zmDeleteService(ZmScHandle service);
// The arguments reach the service's main function after its name.
bool zmStartService(ZmScHandle service, ZmDword argc, const char *const *argv);
// Sends the control and waits for the handler; *status is the status after it.
bool zmControlService(ZmScHandle service, ZmDword control, ZmServiceStatus *status);
bool zmQueryServiceStatus(ZmScHandle service, ZmServiceStatus *status);
bool zmQueryServiceStatusEx(ZmScHandle service, ZmServiceStatusProcess *status);
// bufSize below *bytesNeeded fails with 122 and sets *bytesNeeded.
bool zmQueryServiceConfig(ZmScHandle service, ZmQueryServiceConfig *config, ZmDword bufSize,
                          ZmDword *bytesNeeded);
// ZM_SERVICE_NO_CHANGE and null leave a setting as it is.
bool zmChangeServiceConfig(ZmScHandle service, ZmDword serviceType, ZmDword startType, ZmDword errorControl,
                           const char *binaryPath, const char *loadOrderGroup, ZmDword *tagId,
                           const char *dependencies, const char *startName, const char *password,
                           const char *displayName);
// Services in name order. A buffer too small for the rest fails with 234,
// returns the entries that fit and sets *resumeHandle (start with 0) and
// *bytesNeeded for the remaining ones.
bool zmEnumServicesStatus(ZmScHandle manager, ZmDword serviceType, ZmDword serviceState,
                          ZmEnumServiceStatus *services, ZmDword bufSize, ZmDword *bytesNeeded,
                          ZmDword *servicesReturned, ZmDword *resumeHandle);
// infoLevel 0 (process information); group null is every group.
bool zmEnumServicesStatusEx(ZmScHandle manager, ZmDword infoLevel, ZmDword serviceType, ZmDword serviceState,
                            uint8_t *services, ZmDword bufSize, ZmDword *bytesNeeded,
                            ZmDword *servicesReturned, ZmDword *resumeHandle, const char *groupName);

// The program a start of the service runs: the first word of its ImagePath,
// environment variables expanded ("" when it names none), so that a failed
// start can name the file it did not find.
bool zmQueryServiceProgram(ZmScHandle service, std::string *program);

// Windows' upper-case name of a state ("RUNNING", "STOP_PENDING", ...), "" for
// an unknown code; and of a start type ("AUTO_START", "DEMAND_START", ...).
const char *zmServiceStateName(ZmDword state);
const char *zmServiceStartTypeName(ZmDword startType);

// --- service side -----------------------------------------------------------
using ZmServiceMainFn = void (*)(ZmDword argc, char **argv);
struct ZmServiceTableEntry {
    const char *serviceName;
    ZmServiceMainFn serviceProc;
};
using ZmHandlerFn = void (*)(ZmDword control);
using ZmHandlerExFn = ZmDword (*)(ZmDword control, ZmDword eventType, void *eventData, void *context);

// Runs the service: its main function on a thread of its own, the control
// handler on this thread, until the service reports STOPPED. Fails with 1063
// when the process was not started by the service manager, and with 8 (the
// run reported STOPPED with that exit code) when no thread could be made for
// the main function.
bool zmStartServiceCtrlDispatcher(const ZmServiceTableEntry *table);
ZmServiceStatusHandle zmRegisterServiceCtrlHandler(const char *name, ZmHandlerFn handler);
ZmServiceStatusHandle zmRegisterServiceCtrlHandlerEx(const char *name, ZmHandlerExFn handler, void *context);
bool zmSetServiceStatus(ZmServiceStatusHandle handle, const ZmServiceStatus *status);

// The status record every service program keeps: own process, controls
// accepted "stop" in every state but start pending, check point 0 for running
// and stopped and else the next value of a counter that starts at 1.
// Safe to use from the handler and the main function at once.
class ZmServiceReporter
{
public:
    void setHandle(ZmServiceStatusHandle handle);
    ZmServiceStatusHandle handle() const;
    ZmDword currentState() const;
    // Fills the record and reports it; false (with the last error) when the
    // report failed or there is no handle.
    bool report(ZmDword state, ZmDword exitCode, ZmDword waitHint);
    // Reports the current state again, unchanged (a control it ignores).
    bool reportAgain();

private:
    mutable std::mutex mu_;
    ZmServiceStatusHandle handle_ = 0;
    ZmServiceStatus status_;
    ZmDword nextCheckPoint_ = 1;
};
