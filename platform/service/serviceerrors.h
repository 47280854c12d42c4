// Error codes of the service manager stand-in. They are left in errno like any other
// system error, in a range above the C library's own codes, so that one "last system
// error" serves both; ServiceErrorText gives their texts.
#pragma once

enum ServiceError : int {
    ServiceErrorAlreadyRunning = 1056,     // an instance of the service is already running
    ServiceErrorCannotAcceptControl = 1061,
    ServiceErrorNotActive = 1062,
    ServiceErrorNoController = 1063,       // not started by the service manager
    ServiceErrorRequestTimeout = 1053,     // the service did not answer a control in time
    ServiceErrorDoesNotExist = 1060,
    ServiceErrorSpecific = 1066,           // the service ended with its own exit code
    ServiceErrorProcessAborted = 1067,     // the service process ended without reporting
    ServiceErrorExists = 1073,
    ServiceErrorInvalidName = 1123,
    ServiceErrorNoneMapped = 1332,         // no such account
};

// The text of one of the codes above; the C library's text for any other code.
const char* ServiceErrorText(int code);
