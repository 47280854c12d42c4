// The client half of the library: finding the server, sending a request and receiving
// its reply headers. One request per TCP connection, as the server expects; the record
// keeps the server's address between requests.
#pragma once

#include "msglib/connection.h"
#include "msglib/wire.h"

#include <cstdint>
#include <memory>
#include <string>

// Resolves the host (KORMIT_IP=4 or 6 restricts the family to IPv4 or IPv6), then tries
// each address with a handshake; the first that answers becomes the record's address,
// and the handshake's reply id and value are kept as serverReplyId and clientId.
// nullptr when no address answers (reported).
std::unique_ptr<ZorbConnection> ZorbConnect(const std::string& host, uint16_t port);

// Opens a new connection to the record's address when none is open, sends the record's
// logon id and the header {id, length}. 0, or -1 (reported, closed).
int ZorbClientSendRequest(ZorbConnection& connection, uint32_t id, uint32_t length);

// Receives one reply header. Reply code 3 fails (reported, closed); a reply whose length
// is 0 ends the exchange and the connection is closed. 0 or -1.
int ZorbClientRecvReply(ZorbConnection& connection, ZorbMsgHeader& header);
