// Client of the outside tag server, a process that keeps its own copy of the archive's
// rows and takes over their full-text indexing while it is connected. The archive keeps
// one process-wide connection to it (TAGSERVERNAME, TAGSERVERPORT), opened at start-up,
// and announces added, updated and deleted rows, changes of the document definitions and
// table compressions over it.
//
// Wire: every integer is 4 bytes little-endian; a command is its command word and the
// fields below, answered by one i32 result; names go with their NUL, preceded by their
// length including it. One command is in flight at a time.
//
//   8000 add row          i32 index command, i32 name length, i32 row size, name, row image
//   8001 update row       i32 name length, i32 row size, name, row image
//   8002 definitions      nothing: the definitions file has changed (0 accepted)
//   8004 delete row       i32 name length, name, i32 row position, i32 access level
//   8005 compress table   i32 name length, name
//
// A command that finds the connection broken closes it, connects again and repeats the
// command, three attempts at most. Every command, its connects included, ends within
// CLIENTTIMEOUT, so a stalled tag server cannot hold the server's one thread for longer
// (a host name is looked up by the system's resolver before the connects, outside it).
// A command that fails once its fields have started closes the connection, so the next
// command never starts in the middle of the last one. Every failure is logged and gives
// -1.
#pragma once

#include <cstdint>

#include "docstore/definition_records.h"

inline constexpr int32_t TagServerAddRowCommand = 8000;
inline constexpr int32_t TagServerUpdateRowCommand = 8001;
inline constexpr int32_t TagServerDefinitionsCommand = 8002;
inline constexpr int32_t TagServerDeleteRowCommand = 8004;
inline constexpr int32_t TagServerCompressTableCommand = 8005;

// Index command words of 8000: whether the tag server indexes the row's text (the
// document has a full-text field) or only keeps the row.
inline constexpr int32_t TagServerKeepRow = 0;
inline constexpr int32_t TagServerIndexRow = 1;

// Connects to the configured tag server (a connection already open is closed first):
// the socket (positive) when connected; 0 when no tag server is configured (TAGSERVERNAME
// or TAGSERVERPORT empty); -1 (logged) when the port is not a number from 1 to 65535, the
// host cannot be resolved, or ten connects within CLIENTTIMEOUT all failed.
int ConnectToTagServer();

// Closes the connection when there is one; commands then find no connection set up.
void CloseTagServerConnection();

// True when a tag server is configured (TAGSERVERNAME and TAGSERVERPORT set), whether or
// not its connection is set up now.
bool TagServerConfigured();

// True while a tag server is configured and its connection set up (open, or broken and
// to be made again by the next command): added rows are then announced to it rather than
// queued for the full-text indexer.
bool TagServerConnected();

// Announce a row (the definition's rowSize bytes of the row image); the tag server's
// result, or -1 (logged).
int RemoteAddRow(const DocumentDefinition* definition, const uint8_t* row, int32_t indexCommand);
int RemoteUpdateRow(const DocumentDefinition* definition, const uint8_t* row);
// A row deleted: its position (the row identifier) and the caller's access level.
// answered, when given, says whether the result is the tag server's answer rather than
// the -1 of a tag server that could not be told.
int RemoteDRAP(const char* documentName, int32_t rowPosition, int32_t accessLevel, bool* answered = nullptr);
// A table compressed.
int RemoteCompressTable(const char* documentName);

// Tells a connected tag server that the document definitions changed (8002): 0 when it
// accepted, or when no tag server is configured or connected; -1 (logged) when it
// refused or could not be told.
int RemoteUpdateDocumentFormat();

// Lets the document store reach the tag-server client: every definitions write tells it,
// and the row operations announce added, updated and deleted rows to it (the server
// main connects it after the listener and closes it at shut-down). An added or updated row
// that the tag server did not take is logged and goes to the full-text queue instead.
void RegisterTagServerClient();
// The row operations' part of it.
void RegisterTagServerRowAnnouncements();

// Closes the connection and forgets everything (tests).
void ResetTagServerClient();
