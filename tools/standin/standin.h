// What the stand-in peers share: the switches that say where they listen and log, the
// log of what they were asked (one line each, flushed at once, so a test can read it
// while the stand-in runs), the listener with its port file, counted switches, and the
// loop that serves accepted connections, one at a time, until SIGTERM or SIGINT.
#pragma once

#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/files.h"

namespace standin {

// --port N, --bind ADDRESS, --port-file FILE and --log FILE.
struct ListenOptions {
    std::string bind = "127.0.0.1";
    std::string port;      // the default is the stand-in's; "0" picks a free port
    std::string portFile;  // written with the port once listening
    std::string logFile;   // "" : standard output
};

// Takes argv[i] and its value when it is one of the switches above (i then points at
// the value); false when it is not.
bool TakeListenOption(int argc, char** argv, int& i, ListenOptions& options);

// Appends one line to the log.
void Record(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Text from the wire made safe for one log line.
std::string Printable(const std::string& text);

// Opens the log, listens and writes the port file; options.port then holds the port
// listened on. An invalid descriptor, after printing why under the program's name, when
// one of them fails.
UniqueFd StartListening(const char* program, ListenOptions& options);

// A switch that applies to the first COUNT requests of an id, or to every one.
inline constexpr int Always = -1;
// "ID" or "ID:COUNT" (a positive id and count) added to the counts; an id alone counts
// `countOfId`. False when the text is not of that form.
bool ParseCountedSwitch(const char* text, std::map<int32_t, int>& counts, int countOfId);
// Counts the switch down for the id: true when it applies to this request.
bool TakeSwitch(std::map<int32_t, int>& counts, int32_t id);

// A connection from the archive.
struct Peer {
    UniqueFd fd;
    std::string address;
};

// One wait of the serving loop: the descriptors with the events asked; false when a stop
// signal came instead. Stop signals are taken only inside the wait, so none is lost.
bool WaitForEvents(std::vector<pollfd>& fds);
// Accepts a connection with receive and send time-outs, logged as "connect peer=...";
// false when accept failed.
bool AcceptPeer(int listener, Peer& peer);
// Closes a connection, logged as "disconnect peer=...".
void ClosePeer(Peer& peer);

// Serves until SIGTERM or SIGINT, then closes every connection. Each turn waits for the
// listener and for each connection's events (`events(c)`), hands a connection whose
// events came to `serve(c, revents)`, which returns false to close it, and accepts a new
// connection. Connection derives from Peer.
template <class Connection, class Events, class Serve>
void ServeUntilStopped(int listener, Events events, Serve serve)
{
    std::vector<Connection> connections;
    std::vector<pollfd> fds;
    for (;;) {
        fds.assign(1, pollfd{listener, POLLIN, 0});
        for (const Connection& c : connections)
            fds.push_back({c.fd.Get(), events(c), 0});
        if (!WaitForEvents(fds))
            break;
        for (size_t i = 1; i < fds.size(); ++i)
            if (fds[i].revents != 0 && !serve(connections[i - 1], fds[i].revents))
                ClosePeer(connections[i - 1]);
        std::erase_if(connections, [](const Connection& c) { return !c.fd.Valid(); });
        Connection accepted;
        if ((fds[0].revents & POLLIN) != 0 && AcceptPeer(listener, accepted))
            connections.push_back(std::move(accepted));
    }
    for (Connection& c : connections)
        ClosePeer(c);
    Record("stopping");
}

}  // namespace standin
