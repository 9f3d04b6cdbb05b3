#include "zm/platform/winerror.h"

#include <unordered_map>

std::string zmPlatErrorText(ZmDword code)
{
    static const std::unordered_map<ZmDword, const char *> texts = {
        {ZM_ERROR_SUCCESS, "The operation completed successfully."},
        {ZM_ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
        {ZM_ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
        {ZM_ERROR_ACCESS_DENIED, "Access is denied."},
        {ZM_ERROR_INVALID_HANDLE, "The handle is invalid."},
        {ZM_ERROR_NOT_ENOUGH_MEMORY, "Not enough storage is available to process this command."},
        {ZM_ERROR_INVALID_DATA, "The data is invalid."},
        {ZM_ERROR_WRITE_FAULT, "The system cannot write to the specified device."},
        {ZM_ERROR_READ_FAULT, "The system cannot read from the specified device."},
        {ZM_ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
        {ZM_ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
        {ZM_ERROR_BAD_PATHNAME, "The specified path is invalid."},
        {ZM_ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
        {ZM_ERROR_MORE_DATA, "More data is available."},
        {ZM_ERROR_WAIT_TIMEOUT, "The wait operation timed out."},
        {ZM_ERROR_NO_MORE_ITEMS, "No more data is available."},
        {ZM_ERROR_BADDB, "The configuration registry database is corrupt."},
        {ZM_ERROR_BADKEY, "The configuration registry key is invalid."},
        {ZM_ERROR_CANTOPEN, "The configuration registry key could not be opened."},
        {ZM_ERROR_CANTREAD, "The configuration registry key could not be read."},
        {ZM_ERROR_CANTWRITE, "The configuration registry key could not be written."},
        {ZM_ERROR_KEY_DELETED, "Illegal operation attempted on a registry key that has been marked for deletion."},
        {ZM_ERROR_DEPENDENT_SERVICES_RUNNING,
         "A stop control has been sent to a service that other running services are dependent on."},
        {ZM_ERROR_INVALID_SERVICE_CONTROL, "The requested control is not valid for this service."},
        {ZM_ERROR_SERVICE_REQUEST_TIMEOUT,
         "The service did not respond to the start or control request in a timely fashion."},
        {ZM_ERROR_SERVICE_NO_THREAD, "A thread could not be created for the service."},
        {ZM_ERROR_SERVICE_DATABASE_LOCKED, "The service database is locked."},
        {ZM_ERROR_SERVICE_ALREADY_RUNNING, "An instance of the service is already running."},
        {ZM_ERROR_INVALID_SERVICE_ACCOUNT,
         "The account name is invalid or does not exist, or the password is invalid for the account name specified."},
        {ZM_ERROR_SERVICE_DISABLED,
         "The service cannot be started, either because it is disabled or because it has no enabled devices "
         "associated with it."},
        {ZM_ERROR_SERVICE_DOES_NOT_EXIST, "The specified service does not exist as an installed service."},
        {ZM_ERROR_SERVICE_CANNOT_ACCEPT_CTRL, "The service cannot accept control messages at this time."},
        {ZM_ERROR_SERVICE_NOT_ACTIVE, "The service has not been started."},
        {ZM_ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, "The service process could not connect to the service controller."},
        {ZM_ERROR_EXCEPTION_IN_SERVICE, "An exception occurred in the service when handling the control request."},
        {ZM_ERROR_SERVICE_SPECIFIC_ERROR, "The service has returned a service-specific error code."},
        {ZM_ERROR_PROCESS_ABORTED, "The process terminated unexpectedly."},
        {ZM_ERROR_SERVICE_MARKED_FOR_DELETE, "The specified service has been marked for deletion."},
        {ZM_ERROR_SERVICE_EXISTS, "The specified service already exists."},
        {ZM_ERROR_SERVICE_NEVER_STARTED, "No attempts to start the service have been made since the last boot."},
        {ZM_ERROR_DUPLICATE_SERVICE_NAME,
         "The name is already in use as either a service name or a service display name."},
        {ZM_ERROR_SHUTDOWN_IN_PROGRESS, "A system shutdown is in progress."},
    };
    auto it = texts.find(code);
    return it == texts.end() ? std::string() : std::string(it->second);
}
