// Socket operations for the clients of outside servers, bounded by one deadline: a
// connect, a send of a whole frame and a receive of a whole reply each end when the
// deadline passes, however the peer drips or stalls, so one slow peer cannot hold the
// server's one thread past the time the caller allowed. Several operations (a command's
// connect retries, its send and its reply) can share one deadline.
//
// The operations never log and never change the socket's blocking mode for longer than
// a connect; sends carry MSG_NOSIGNAL and every call is retried on EINTR.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

using SocketDeadline = std::chrono::steady_clock::time_point;

// The deadline `timeout` from now; a time-out of 0 or less never ends.
SocketDeadline DeadlineAfter(std::chrono::milliseconds timeout);

// True once the deadline has passed.
bool DeadlinePassed(SocketDeadline deadline);

// Connects the socket to the address before the deadline: 0, or the errno of the
// failure (ETIMEDOUT when the deadline passed first).
int ConnectBefore(int socket, const sockaddr* address, socklen_t length, SocketDeadline deadline);

// Sends every byte before the deadline: true, or false with errno set (ETIMEDOUT when the
// deadline passed first). `sent` tells how many bytes went in either case.
bool SendAllBefore(int socket, const void* data, size_t length, SocketDeadline deadline, size_t& sent);

// Receives exactly `size` bytes before the deadline: true, or false with errno set
// (ETIMEDOUT when the deadline passed first, ECONNRESET when the peer closed the
// connection first). `received` tells how many bytes came in either case.
bool RecvAllBefore(int socket, void* buffer, size_t size, SocketDeadline deadline, size_t& received);

// True when the peer has sent bytes that nobody asked for or has closed the connection:
// a connection on which one request is answered before the next is sent is then out of
// step and must not carry another request. Never waits.
bool PeerSpokeOutOfTurn(int socket);

// A peer's port text as a port number: 0 when it is not a decimal number from 1 to 65535.
uint16_t PeerPortNumber(const std::string& text);

// A peer host's IPv4 address: four dotted numbers as they stand, or the first IPv4
// address of the name. False (logged as "Cannot resolve host '<host>': SockErr <error>",
// the resolver's error in `error`) when the name does not resolve.
bool ResolvePeerHost(const std::string& host, in_addr& address, int& error);
