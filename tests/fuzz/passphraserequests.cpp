// The pass-phrase requests (8000 and 8001), with RC5 on: each input one request read by the real server, through its
// own accept and dispatch (see request_harness.h for the input's form).
#include <cstddef>
#include <cstdint>

#include "request_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ServeFuzzedRequest(8000, 2, true, data, size);
    return 0;
}
