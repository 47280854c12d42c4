// The session requests (6003-6007): each input one request read by the real server, through its
// own accept and dispatch (see request_harness.h for the input's form).
#include <cstddef>
#include <cstdint>

#include "request_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ServeFuzzedRequest(6003, 5, false, data, size);
    return 0;
}
