// Whole files over a connection: replying with a file, reading a file to send, and
// storing a received buffer. Failures follow the connection's contract (reported once,
// the connection closed).
#pragma once

#include "msglib/connection.h"
#include "msglib/transfer.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Replies with a file: header {2, size} and its bytes, read and sent in pieces
// (scrambled with the key as one stream when it is not 0). A file that cannot be opened
// or read is reported and answered {4, 0}; one too large for a reply is answered {3, 0};
// either way the connection is closed and the result is -1. The file is deleted once read
// when deleteAfter is set; the connection is closed at the end when closeAfter is set.
// 0, or -1 when the reply could not be sent.
int ZorbSendFile(ZorbConnection& connection, const std::string& path, bool deleteAfter,
                 bool closeAfter, uint32_t key = 0);

// The whole file; an empty file gives an empty buffer. nullopt on failure.
std::optional<std::vector<uint8_t>> ZorbReadFileToBuffer(ZorbConnection& connection,
                                                         const std::string& path);

// Receives size bytes into the open file in pieces, unscrambling them with the key (0:
// as they come) as one stream, so a large payload is never held whole. 0, or -1 (the
// connection closed; a failed write reported). With ZorbShortfall::KeepOpen bytes that
// do not arrive leave the connection open (a failed write still closes it). written,
// when given, is told of each piece once it is in the file, in order, with the bytes as
// the file holds them.
int ZorbRecvToFile(ZorbConnection& connection, int fd, uint64_t size, uint32_t key,
                   ZorbShortfall shortfall = ZorbShortfall::Close,
                   const std::function<void(const uint8_t* piece, size_t size)>& written = {});

// Stores the bytes as the file (created, or replaced whole: the bytes go to a new file
// beside it that is then renamed over it, so a failed write leaves the old file as it
// was). Returns the size, or -1.
int64_t ZorbWriteBufferToFile(ZorbConnection& connection, const std::string& path,
                              std::span<const uint8_t> bytes);
