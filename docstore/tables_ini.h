// The ini form of the document list: tables.ini, read at start-up when there is no
// binary definitions file, and its copy _tables.ini, written after every change.
#pragma once

#include <cstdint>
#include <span>

inline constexpr const char* kTablesIniCopyName = "_tables.ini";

// Builds the document list from an ini file and writes the binary definitions file.
// No path: -1. A file that cannot be opened, without [TABLES] NumTables, or with
// NumTables of 0 or less: the list becomes empty, 0. A section that is missing or
// wrong, or a definition that fails the definition check: -1 (logged), the list as it
// was.
int ParseTablesFile(const char* path);

// Writes _tables.ini in the home directory; 0, or -1 (logged) without a list or when
// the file cannot be written. Sections are numbered without gaps, so ParseTablesFile
// reads back every document written.
int WriteTablesIni();

// A document flag by its ini key ("Hidden", "AuditAdd", ... "AutoCreateChild"); the
// parent's position of a Child document is the key ParentID.
struct DocumentFlagKey {
  const char* key;
  uint32_t bit;
};
// Every flag that has a key, in the order the ini writer gives them.
std::span<const DocumentFlagKey> DocumentFlagKeys();

// The type name written for a field type ("Unknown" outside 1..15), and the type read
// for a word (without regard to case; 0 for an unknown word).
const char* FieldTypeName(int32_t type);
int32_t FieldTypeFromWord(const char* word);
