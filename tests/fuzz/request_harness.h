// The request targets' server: the archive started in this process on a temporary home
// (the scratch directory) with the stand-in login server, set up once per process with an
// administrator's and a guest's session. Each input becomes one request, sent over a
// loopback connection and served by the server's own accept and dispatch on this thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Serves one request of the message ids first .. first + count - 1 made from the input:
// byte 0 picks the caller (the administrator, the guest, or no session), bytes 1-2 the
// message id, bytes 3-6 the header's value, and the rest is the payload. rc5 serves it
// with RC5 on and no pass phrase entered yet.
void ServeFuzzedRequest(uint32_t first, uint32_t count, bool rc5, const uint8_t* data, size_t size);
