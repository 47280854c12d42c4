// Texts of the login-server status codes.
#include <cstring>

#include "users/loginclient.h"

namespace {

// Each status code maps to a fixed text. Codes with no case here fall to "Unknown error": 36, 38
// to 44, 47 and above, and any negative number.
const char* LoginStatusText(int code)
{
    switch (code) {
    case 0: return "OK";
    case 1: return "Insufficient memory";
    case 2: return "Invalid parameter";
    case 3: return "Invalid version";
    case 4: return "Error in client-server comms";
    case 5: return "Timestamp indicates item does not need updating";
    case 6: return "User not found or authentication failure";
    case 7: return "Already exists";
    case 8: return "UID value mismatch between client and server";
    case 9: return "Cannot resolve host";
    case 10: return "Cannot open socket";
    case 11: return "Cannot connect to server";
    case 12: return "Not connected to server";
    case 13: return "Buffer is too small";
    case 14: return "Cannot open file";
    case 15: return "Error during writing to file";
    case 16: return "Group not found";
    case 17: return "Environment not found";
    case 18: return "Application not found";
    case 19: return "Parameter not found";
    case 20: return "Invalid XML";
    case 21: return "File not found";
    case 22: return "Cannot convert parameter";
    case 23: return "Node is not a parameter";
    case 24: return "Permission not found";
    case 25: return "Node is not a permission";
    case 26: return "System user";
    case 27: return "Resend login credentials";
    case 28: return "Attempted authentication mode is not supported";
    case 29: return "Not logged on";
    case 30: return "Unknown authentication type";
    case 31: return "Token too big";
    case 32: return "Authentication failed";
    case 33: return "Cannot get user name";
    case 34: return "Maximum number of connections reached";
    case 35: return "Client ID has not been set";
    case 37: return "No more login tokens available for this user";
    case 45: return "Cannot delete all environments";
    case 46: return "Error during read of file";
    default: return "Unknown error";
    }
}

}  // namespace

int ZorbGetErrorText(int code, char* buffer, size_t size)
{
    // The shortest text, "OK", needs three bytes with its terminator. A smaller buffer is refused
    // as a bad parameter (2) before the code is looked up, not reported as too small (13).
    if (buffer == nullptr || size < 3)
        return LOGIN_INVALID_PARAMETER;
    const char* text = LoginStatusText(code);
    size_t length = std::strlen(text);
    // The terminator counts. "Buffer is too small" has 19 characters and needs 20 bytes, so with
    // size 19 this returns 13 and leaves the buffer untouched.
    if (length + 1 > size)
        return LOGIN_BUFFER_TOO_SMALL;
    // Copies the text and its terminator in one step; bytes beyond them are not written.
    std::memcpy(buffer, text, length + 1);
    return LOGIN_OK;
}
