// The listening socket: IPv6 dual-stack, falling back to IPv4 where the host has no IPv6.
#pragma once

#include "msglib/connection.h"

#include <cstdint>
#include <memory>
#include <string>

// Opens the listener at the port (0: the system picks one). Without a bind name, or with
// "any" or "local", it listens on every address (IPv6 dual-stack, else IPv4); any other
// bind name (a numeric address or a host name) is the one address it listens on. A
// backlog of 0 or less is the system's maximum. nullptr on failure (reported).
std::unique_ptr<ZorbConnection> ZorbCreateListener(uint16_t port, int backlog,
                                                   const std::string& bindName = "");

// The largest listen backlog the system allows.
int ZorbSystemMaxBacklog();

// Shuts the listener down, closes it and frees the record. A null listener is harmless.
void ZorbCloseListener(std::unique_ptr<ZorbConnection> listener);

// The stop path for a control thread or a signal handler: clears the run flag and shuts
// the listener down so that a waiting accept returns; the main thread closes it.
void ZorbStopListener(const ZorbConnection& listener);

// The port the listener is bound to.
uint16_t ZorbListenerPort(const ZorbConnection& listener);
