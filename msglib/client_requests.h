// Request forms of the client half, built on ZorbClientSendRequest and
// ZorbClientRecvReply. Each receives the first reply header; what follows it belongs to
// the request.
#pragma once

#include "msglib/connection.h"
#include "msglib/wire.h"

#include <cstddef>
#include <cstdint>
#include <string>

// A request with one i32 argument: header {id, 4} and the argument. 0 or -1.
int ZorbClientRequestInt(ZorbConnection& connection, uint32_t id, int32_t argument,
                         ZorbMsgHeader& reply);

// A request whose payload is a buffer: header {id, size} and the bytes. 0 or -1.
int ZorbClientRequestBuffer(ZorbConnection& connection, uint32_t id, const void* data,
                            uint32_t size, ZorbMsgHeader& reply);

// Asks the server to stop (message 8 with the argument 0). 0 when the server answered
// success, 1 otherwise (reply holds the server's answer when one came).
int ZorbClientStopServer(ZorbConnection& connection, ZorbMsgHeader& reply);

// After a reply {2, size}, receives the size bytes that follow into the file at path
// (created, or replaced whole once every byte has come; not waited onto the disk, since
// a fetched copy can be fetched again). The connection is closed. 0 or -1.
int ZorbClientRecvFile(ZorbConnection& connection, const ZorbMsgHeader& reply,
                       const std::string& path);
