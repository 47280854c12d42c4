// The settings store file: a small tree of keys whose leaves hold a 32-bit number
// (DWORD), a string or a binary block, addressed by dotted paths such as
// SYSTEM.Printing.Margins, kept in one file of 280-byte records (registryrecord.h).
//
// File layout: u32 version 1, the root record (a key with an empty name) at offset 4,
// then records and data blocks in the order they were made. A key's children form a list
// in ascending order of name without regard to case, and names are unique among siblings
// without regard to case. Space is never reclaimed: a value that outgrows its data block
// gets a new one at the end of the file.
//
// A change costs what it writes, not what the store holds: its bytes are first written
// whole to a journal beside the store ("<store>-journal": each changed range with its new
// bytes, and a checksum over all of it) and flushed, then written into the store in place
// and flushed, and the journal is removed. A journal that is whole when a store is opened
// or read again is the record of a change that holds (its writer ended before it was
// done): it is written into the store first; one that is not whole is the record of a
// change that never held, and is dropped. So the store is always read as it was before a
// change or as it is after it, never a mixture. The open store keeps the image it last
// read or wrote, and reads the file again when another process has changed it.
//
// The store is capped: a change that would make the file larger than
// RegistryMaxFileSize, or give it more than RegistryMaxEntries keys and values, is
// refused (-9) and the store stays as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/files.h"
#include "settingsstore/registryrecord.h"

// The result of every operation.
enum RegistryError : int32_t {
    RegistryOk = 0,
    RegistryBadArgument = -1,  // no store, path or buffer; an empty path or path component
    RegistryNoMemory = -2,
    RegistryFileExists = -3,     // create without overwrite
    RegistryCannotOpen = -4,     // the file cannot be opened or created
    RegistryWriteFailed = -5,
    RegistryReadFailed = -6,     // the file is short or a record lies outside it
    RegistryBadVersion = -7,     // the version word is not 1
    RegistryNotFound = -8,
    RegistryStoreFull = -9,      // the change would pass the store's caps
    RegistryNameTooLong = -10,   // a path component of 128 characters or more
    RegistryTypeMismatch = -11,  // a record of that name exists with another type
    RegistryBufferTooSmall = -12,  // the needed size is returned
};

inline constexpr uint32_t RegistryFileVersion = 1;
inline constexpr uint32_t RegistryRootOffset = 4;

// The caps of a store: its file's size in bytes and its keys and values (the root not
// counted). Space is never reclaimed, so both only grow.
inline constexpr uint32_t RegistryMaxFileSize = 16u << 20;
inline constexpr uint32_t RegistryMaxEntries = 10000;
// Tests lower the caps; 0 restores each default.
void SetRegistryCaps(uint32_t maxFileSize, uint32_t maxEntries);

// An open store.
struct RegistryStore {
    uint32_t flags = 0;    // not used
    uint32_t version = 0;  // as read from the file
    std::string path;
    uint32_t seed = 0;     // scrambler key of records and data blocks; 0 leaves them plain
    std::vector<uint8_t> image;  // the whole file as last read or written
    FileStamp stamp;             // the version of the file the image holds
    uint32_t entries = 0;        // keys and values reachable from the root
};

// Creates a store file holding the version word and an empty root key, mode 0600. With
// overwrite clear an existing file gives -3. -4 when the file cannot be created, -5 when
// it cannot be written (nothing is left behind).
int RegCreateFile(const std::string& path, bool overwrite);

// Opens a store; *error gets 0 or -1 (no path), -2, -4, -6 or -7, and the result is
// null on failure.
std::unique_ptr<RegistryStore> RegOpenFile(const std::string& path, uint32_t seed, uint32_t flags,
                                           int* error);
// 0, or -1 for no store.
int RegCloseFile(std::unique_ptr<RegistryStore> store);

// Creates every missing key of the path.
int RegCreateKey(RegistryStore* store, std::string_view path);

// Create the missing keys and the leaf, then store the value. A string is stored up to
// its first NUL, with a NUL added.
int RegSetDWORD(RegistryStore* store, std::string_view path, uint32_t value);
int RegSetString(RegistryStore* store, std::string_view path, std::string_view text);
int RegSetBinary(RegistryStore* store, std::string_view path, const void* bytes, uint32_t length);

int RegGetDWORD(RegistryStore* store, std::string_view path, uint32_t* value);
// *size (above 0) is the buffer's size; on success it becomes the value's length (a
// string's with its NUL, which is copied too); -12 sets it to the length needed.
int RegGetString(RegistryStore* store, std::string_view path, char* buffer, uint32_t* size);
int RegGetBinary(RegistryStore* store, std::string_view path, void* buffer, uint32_t* size);

// The enumeration block of a key's children (registryblock.h) and their count; an empty
// path means the root. A key without children gives count 0 and an empty block.
int RegEnumKey(RegistryStore* store, std::string_view path, std::vector<uint8_t>* block,
               int32_t* count);

// The steps of writing, in order: a test may fail any of them (the hook returns false) or
// end the process there, to show that the store is never left torn. A new store file is
// written beside its name and renamed into place (create, pieces, flush, rename); a
// change is written to the journal (create, pieces, flush: from here the change holds)
// and then into the store (apply).
enum RegistryWriteStep {
    RegistryWriteCreate,  // the temporary file beside the store, or the journal
    RegistryWritePiece,   // each piece of the new file or of the journal
    RegistryWriteFlush,   // flushed and closed
    RegistryWriteRename,  // a new file renamed over the store
    RegistryWriteApply,   // a change written into the store in place and flushed
};
using RegistryWriteHook = bool (*)(RegistryWriteStep step);
// nullptr: every step runs.
void SetRegistryWriteHook(RegistryWriteHook hook);
// Bytes written per piece.
inline constexpr size_t RegistryWritePieceSize = 4096;

// The journal of a store file.
std::string RegistryJournalPath(const std::string& path);
