// The one log call of the whole program, and the last-message buffer.
#pragma once

#include <string>

// Formats the line (cut at 16383 characters), writes it to the circular event log,
// keeps it in the last-message buffer (with " : <errno>" appended when withLastError
// is 1) and writes that buffer to standard error followed by a newline.
// Returns what the write to standard error returns. errno is left as the caller had it.
int LogMessage(int withLastError, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The same formatting into the last-message buffer only; nothing is logged.
void SetLastMessage(int withLastError, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Empties the last-message buffer.
void ClearLastMessage();

// The last line formatted by LogMessage or SetLastMessage ("" when none).
const std::string& GetLastMessage();

// Logs "<label>:ticks taken since last log time is <ms>" with the milliseconds since its
// previous call (0 at the first call).
int LogElapsedTicks(const char* label);

// The DEBUG setting's bits, handed here at settings load so every subsystem can read
// them. With kDebugStatements set, searches and row reads log their statements.
inline constexpr int kDebugStatements = 2;
void SetDebugFlags(int flags);
int GetDebugFlags();

// Empties the last-message buffer, forgets the previous tick of LogElapsedTicks and
// clears the debug flags.
void ResetLogState();
