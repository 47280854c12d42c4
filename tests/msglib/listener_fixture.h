// A listener serving on a thread of the test, with the server's main loop in small, and
// a raw client that can send any bytes in any pieces.
#pragma once

#include "msglib/connection.h"
#include "msglib/wire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Handles one request that the library passed on (the connection is open).
using RequestHandler = std::function<void(ZorbConnection&, const ZorbMsgHeader&)>;

class ListenerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens a listener on a free port and serves it on a thread until stopped: each
    // request the library passes on goes to the handler, or is answered {3, 0}.
    void StartListener(RequestHandler handler = {});
    // Stops the loop (as a control thread would) and closes the listener.
    void StopListener();
    // Waits for the loop to end by itself (after a stop request).
    void JoinLoop();

    uint16_t port_ = 0;
    std::unique_ptr<ZorbConnection> listener_;
    std::thread loop_;
};

// Raw client side. Every socket has a generous receive time-out so that a broken test
// fails instead of hanging.
int ConnectLoopback(uint16_t port, int family = AF_INET);
void SendBytes(int socket, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadUntilClose(int socket);
// Waits until the listener, which runs in this process, has accepted the connection and
// read every byte the client sent on it; false when that did not happen within a generous
// ceiling.
bool WaitUntilTheListenerReadAll(int socket);

// A request the test handlers answer: {2, n} and the text received.
inline constexpr uint32_t kEchoText = 3000;
void EchoText(ZorbConnection& connection, const ZorbMsgHeader& header);
// The bytes of a handshake (message 1) with logon id 0.
std::vector<uint8_t> Handshake();

// Bytes of a request: logon id, header, payload.
std::vector<uint8_t> RequestBytes(uint32_t logonId, uint32_t id, uint32_t length,
                                  const std::vector<uint8_t>& payload = {});
std::vector<uint8_t> Int32Bytes(int32_t value);
std::vector<uint8_t> TextBytes(const std::string& text);  // without a NUL

// Sends a whole request on a new connection, shuts the sending side and returns
// everything the server sent before closing.
std::vector<uint8_t> Exchange(uint16_t port, const std::vector<uint8_t>& request,
                              int family = AF_INET);

// A new directory removed with its contents at the end of the test.
struct ScratchDir {
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string path;  // ends in '/'
};

// So that a failed comparison shows the words.
void PrintTo(const ZorbMsgHeader& header, std::ostream* out);

// The header at the start of a reply; {0, 0} when fewer than 8 bytes came.
ZorbMsgHeader ReplyHeader(const std::vector<uint8_t>& reply);
