// Process-wide state of the message library: the run flag shared with the server's
// main loop, the handshake reply id, the program name used in reports, the client-id
// counter file, the limits that guard every request socket, and the hooks through
// which later subsystems answer questions about a logon id.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "msglib/firstread.h"

// The main loop runs while this is set; message 8 and the stop path clear it. Safe to
// clear from a signal handler or a control thread. Clearing it also wakes every wait of
// the request path (ZorbStopWakeFd), so a stop never waits for a slow client.
bool ZorbRunning();
void ZorbSetRunning(bool running);

// A descriptor that polls readable (POLLIN) from the moment the run flag is cleared until
// it is raised again. Every wait on a request socket polls it beside the socket.
int ZorbStopWakeFd();

// The value of the handshake reply (message 1). The library starts at 258; the server
// main sets its own.
int32_t ZorbHandshakeReplyId();
void ZorbSetHandshakeReplyId(int32_t replyId);

// Name printed before every report on standard output; empty until a program sets it.
const std::string& ZorbProgramName();
void ZorbSetProgramName(const std::string& name);

// Optional file holding the client-id counter (see ZorbNextClientId). Empty: none.
void ZorbSetClientIdFile(const std::string& path);

// How long a request socket (or a client's socket) may stall in one receive, one send or
// one wait for writability before the peer is dropped. Default 60 seconds; 0 waits for
// ever.
std::chrono::milliseconds ZorbClientTimeout();
void ZorbSetClientTimeout(std::chrono::milliseconds timeout);

// How long an accepted connection may take to send its logon id and header before it is
// closed without a word; also the deadline for the rest of a request whose logon id has
// no session. Default 5 seconds.
std::chrono::milliseconds ZorbStartTimeout();
void ZorbSetStartTimeout(std::chrono::milliseconds timeout);

// Largest payload a peer may announce, in bytes. Default 256 MiB.
uint32_t ZorbMaxRequestSize();
void ZorbSetMaxRequestSize(uint32_t bytes);

// The user name of a logon id, for the event log of the request being served. The users
// subsystem registers it; without it every request has an empty user name.
using ZorbLogonUserLookup = std::function<std::string(uint32_t logonId)>;
void ZorbSetLogonUserLookup(ZorbLogonUserLookup lookup);
std::string ZorbLookupLogonUser(uint32_t logonId);

// Whether a logon id belongs to an administrator's session, who may stop the server from
// any peer. The users subsystem registers it; without it only loopback peers may stop it.
using ZorbLogonAdminCheck = std::function<bool(uint32_t logonId)>;
void ZorbSetLogonAdminCheck(ZorbLogonAdminCheck check);
bool ZorbIsAdminLogon(uint32_t logonId);

// Whether a logon id names a live session. The users subsystem registers it; without it
// no logon id has a session.
using ZorbLogonSessionCheck = std::function<bool(uint32_t logonId)>;
void ZorbSetLogonSessionCheck(ZorbLogonSessionCheck check);
bool ZorbLogonHasSession(uint32_t logonId);

// What the handler of a message id reads first (msglib/firstread.h) when the logon id
// sends it, for the ids the library does not answer itself: nothing for a request that is
// refused before its handler reads. The server registers its request tables' answer;
// without it every request is served once its header is in.
using ZorbFirstReadLookup = std::function<ZorbFirstRead(uint32_t messageId, uint32_t logonId)>;
void ZorbSetFirstReadLookup(ZorbFirstReadLookup lookup);
ZorbFirstRead ZorbLookupFirstRead(uint32_t messageId, uint32_t logonId);

// Work the server leaves for the moments it is idle rather than doing it on a request's
// road (the row store's checkpoint): `due` says whether there is some, `run` does it. The
// accept loop runs it, with the event log's header, once no connection has come for a
// moment. Without it there is none.
struct ZorbIdleWork {
    std::function<bool()> due;
    std::function<void()> run;
};
void ZorbSetIdleWork(ZorbIdleWork work);
bool ZorbIdleWorkDue();
void ZorbRunIdleWork();

// The next client id handed out by the handshake and the stop reply: with a counter
// file, the stored counter plus one (skipping 0), written back; 0 when the file cannot be
// read or written, and 0 without a counter file.
int32_t ZorbNextClientId();

// Back to the values at process start (for tests).
void ZorbResetState();
