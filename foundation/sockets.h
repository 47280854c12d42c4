// Blocking send and receive loops on a connected socket, with counted integers, strings
// and buffers. Used by the clients of the login server, the tag server and the BLOB
// server, which speak to their peers without the message library.
//
// Integers are 4 bytes little-endian. A counted string is an i32 length (strlen + 1, or
// 0 for no string) followed by the bytes with their NUL. The loops never log: their
// callers report. Every send carries MSG_NOSIGNAL and every call is retried on EINTR.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

// "No socket" is -1, never 0. A socket is owned like any descriptor, by a UniqueFd
// (foundation/files.h).
inline constexpr int NO_SOCKET = -1;

// Gives a socket receive and send time-outs, so that a peer that stalls cannot hold the
// server's one thread: a receive or send that waits longer fails (EAGAIN). A time-out of
// 0 or less waits for ever. 0, or -1 with errno set.
int SetSocketTimeouts(int socket, std::chrono::milliseconds timeout);

// Status codes of the counted operations.
inline constexpr int SOCK_OK = 0;
inline constexpr int SOCK_NO_MEMORY = 1;    // the data was read and discarded
inline constexpr int SOCK_FAILED = 4;

// send() until all bytes went; the total, or the result of the first send() that
// returned 0 or less.
ssize_t SendAll(int socket, const void* data, size_t length, int flags);
// recv() until size bytes arrived; the total, or the result of the first recv() that
// returned 0 or less. When asked, received tells how many bytes came before a failure.
ssize_t RecvAll(int socket, void* buffer, size_t size, int flags, size_t* received = nullptr);
// Receives and drops count bytes in pieces of at most 256; the total, or the failing
// recv() result.
ssize_t RecvDiscard(int socket, size_t count, int flags);

// Sends in pieces of at most 8000 bytes: -1 when a send() fails, stops early when a
// send() returns 0; returns the total sent.
ssize_t SockSend(int socket, const void* data, size_t length, int flags);
ssize_t SockSendAll(int socket, const void* data, size_t length, int flags);
ssize_t SockRecv(int socket, void* buffer, size_t size, int flags);

// The number of bytes moved: 4 on success.
int SockSendInt(int socket, int32_t value);
int SockRecvInt(int socket, int32_t& value);

// Sends the counted string (an i32 0 alone for nullptr): SOCK_OK or SOCK_FAILED.
int SockSendString(int socket, const char* text);
// Receives and drops count bytes in pieces of at most 1024: SOCK_OK, or SOCK_FAILED
// when a piece comes short.
int SockSkip(int socket, size_t count);

// Receives an i32 length and then that many bytes. A length above maxLength is refused
// before anything is allocated (status SOCK_FAILED, nothing more is read: the stream can
// no longer be trusted). The returned bytes are always followed by a NUL (c_str()),
// whether or not the peer sent one.
//   bytes, status SOCK_OK          the length was positive and all bytes arrived
//   nullopt, status SOCK_OK        the length was 0 or negative; nothing more is read
//   nullopt, status SOCK_NO_MEMORY memory was short; the bytes were skipped
//   nullopt, status SOCK_FAILED    the length or the bytes could not be received, or the
//                                  length was above maxLength
std::optional<std::string> SockRecvBuffer(int socket, int& status, size_t maxLength);
