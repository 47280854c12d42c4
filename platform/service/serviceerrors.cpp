/*
 * Maps the service error codes to fixed messages and leaves every other errno value to strerror,
 * so callers can print any errno set by the service functions the same way.
 */
#include "platform/service/serviceerrors.h"

#include <cstring>

const char* ServiceErrorText(int code)
{
    switch (code) {
    case ServiceErrorAlreadyRunning: return "An instance of the service is already running";
    case ServiceErrorCannotAcceptControl:
        return "The service cannot accept control messages at this time";
    case ServiceErrorNotActive: return "The service has not been started";
    case ServiceErrorNoController:
        return "The service process could not connect to the service controller";
    case ServiceErrorRequestTimeout:
        return "The service did not respond to the start or control request in a timely fashion";
    case ServiceErrorDoesNotExist: return "The specified service does not exist as an installed service";
    case ServiceErrorSpecific: return "The service has returned a service-specific error code";
    case ServiceErrorProcessAborted: return "The service process terminated unexpectedly";
    case ServiceErrorExists: return "The specified service already exists";
    case ServiceErrorInvalidName: return "The name is not valid for a service, key or account";
    case ServiceErrorNoneMapped: return "No mapping between account names and security IDs was done";
    // Codes outside the list, the C library's own included, get strerror's text.
    default: return strerror(code);
    }
}
