#include "settingsstore/registryfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "foundation/byteorder.h"
#include "foundation/files.h"
#include "foundation/replacefile.h"
#include "foundation/scrambler.h"
#include "settingsstore/registryblock.h"

namespace {

RegistryWriteHook writeHook = nullptr;

// Offsets in the file are 32-bit words.
constexpr size_t MaxImageSize = std::numeric_limits<uint32_t>::max();

// A record found on a path, with its offset in the file.
struct FoundRecord {
    RegistryRecord record;
    uint32_t offset = 0;
};

bool StepAllowed(RegistryWriteStep step)
{
    if (writeHook && !writeHook(step)) {
        errno = EIO;
        return false;
    }
    return true;
}

// Writes the image to a temporary file beside path and renames it over path. Returns 0,
// -4 when the temporary file cannot be made, or -5.
int WriteRegistryImage(const std::string& path, const std::vector<uint8_t>& image)
{
    ReplacementFile file(path, 0600);
    if (!StepAllowed(RegistryWriteCreate) || !file.Create())
        return RegistryCannotOpen;
    for (size_t done = 0; done < image.size(); done += RegistryWritePieceSize) {
        const size_t piece = std::min(RegistryWritePieceSize, image.size() - done);
        if (!StepAllowed(RegistryWritePiece) || !file.Write(image.data() + done, piece))
            return RegistryWriteFailed;
    }
    if (!StepAllowed(RegistryWriteFlush) || !file.Close())
        return RegistryWriteFailed;
    if (!StepAllowed(RegistryWriteRename) || !file.Commit())
        return RegistryWriteFailed;
    return RegistryOk;
}

// Reads a whole store file and checks its version word and root record; stamp gets the
// version of the file that was read.
int ReadRegistryImage(const std::string& path, std::vector<uint8_t>& image, uint32_t& version,
                      FileStamp& stamp)
{
    // A FIFO or device in the store's place is refused, never waited on.
    UniqueFd fd = OpenRegularFile(path, O_RDONLY);
    if (!fd.Valid())
        return RegistryCannotOpen;
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0)
        return RegistryCannotOpen;
    stamp = FileStampOf(st);
    if (static_cast<uint64_t>(st.st_size) > MaxImageSize)
        return RegistryReadFailed;
    image.clear();
    if (!ReadAllFromFd(fd.Get(), image))
        return errno == ENOMEM ? RegistryNoMemory : RegistryReadFailed;
    if (image.size() < 4)
        return RegistryReadFailed;
    version = GetU32LE(image.data());
    if (version != RegistryFileVersion)
        return RegistryBadVersion;
    if (image.size() < RegistryRootOffset + RegistryRecordSize)
        return RegistryReadFailed;
    return RegistryOk;
}

// Reads the file again when another process has replaced it since the store last read
// or wrote it.
int RefreshRegistryImage(RegistryStore& store)
{
    if (SameFileStamp(FileStampOf(store.path), store.stamp))
        return RegistryOk;
    std::vector<uint8_t> image;
    uint32_t version = 0;
    FileStamp stamp;
    const int result = ReadRegistryImage(store.path, image, version, stamp);
    if (result != RegistryOk)
        return result;
    store.image = std::move(image);
    store.version = version;
    store.stamp = stamp;
    return RegistryOk;
}

// A copy of the store's image for one change; false when memory is short.
bool CopyImage(const RegistryStore& store, std::vector<uint8_t>& image)
{
    try {
        image = store.image;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Writes a changed image and makes it the store's.
int CommitRegistryImage(RegistryStore& store, std::vector<uint8_t>&& image)
{
    if (WriteRegistryImage(store.path, image) != RegistryOk)
        return RegistryWriteFailed;
    store.image = std::move(image);
    store.stamp = FileStampOf(store.path);
    return RegistryOk;
}

bool LiesInside(const std::vector<uint8_t>& image, uint32_t offset, uint32_t length)
{
    return offset <= image.size() && length <= image.size() - offset;
}

int ReadRegistryRecord(const RegistryStore& store, const std::vector<uint8_t>& image,
                       uint32_t offset, RegistryRecord& record)
{
    if (offset < RegistryRootOffset || !LiesInside(image, offset, RegistryRecordSize))
        return RegistryReadFailed;
    RegistryRecordBytes bytes;
    std::memcpy(bytes.data(), image.data() + offset, bytes.size());
    LFSRScramble(bytes.data(), bytes.size(), store.seed);
    record = DecodeRegistryRecord(bytes.data());
    return RegistryOk;
}

// Puts the scrambled bytes at offset, which is inside the image or at its end.
int PutScrambled(const RegistryStore& store, std::vector<uint8_t>& image, uint32_t offset,
                 const uint8_t* data, size_t length)
{
    if (offset > image.size() || length > MaxImageSize - offset)
        return RegistryWriteFailed;
    try {
        if (offset + length > image.size())
            image.resize(offset + length);
    } catch (const std::bad_alloc&) {
        return RegistryNoMemory;
    }
    std::memcpy(image.data() + offset, data, length);
    LFSRScramble(image.data() + offset, length, store.seed);
    return RegistryOk;
}

int WriteRegistryRecord(const RegistryStore& store, std::vector<uint8_t>& image, uint32_t offset,
                        const RegistryRecord& record)
{
    const RegistryRecordBytes bytes = EncodeRegistryRecord(record);
    return PutScrambled(store, image, offset, bytes.data(), bytes.size());
}

int ReadRegistryData(const RegistryStore& store, const std::vector<uint8_t>& image,
                     const RegistryRecord& record, std::vector<uint8_t>& data)
{
    if (record.dataLength == 0) {
        data.clear();
        return RegistryOk;
    }
    if (!LiesInside(image, record.dataOffset, record.dataLength))
        return RegistryReadFailed;
    try {
        data.assign(image.begin() + record.dataOffset,
                    image.begin() + record.dataOffset + record.dataLength);
    } catch (const std::bad_alloc&) {
        return RegistryNoMemory;
    }
    LFSRScramble(data.data(), data.size(), store.seed);
    return RegistryOk;
}

// Writes a string's or binary's bytes into the leaf's data block when they fit, else into
// a new block at the end of the image; the leaf's lengths and offset follow.
int WriteRegistryData(const RegistryStore& store, std::vector<uint8_t>& image, RegistryRecord& leaf,
                      const uint8_t* data, uint32_t length)
{
    const bool fits = leaf.dataOffset != 0 && length <= leaf.allocatedLength &&
                      LiesInside(image, leaf.dataOffset, leaf.allocatedLength);
    if (!fits && length > 0) {
        if (image.size() > MaxImageSize)
            return RegistryWriteFailed;
        leaf.dataOffset = static_cast<uint32_t>(image.size());
        leaf.allocatedLength = length;
    }
    leaf.dataLength = length;
    return length > 0 ? PutScrambled(store, image, leaf.dataOffset, data, length) : RegistryOk;
}

// The most records an image can hold: a walk longer than this has met a loop.
size_t RecordLimit(const std::vector<uint8_t>& image) { return image.size() / RegistryRecordSize + 1; }

// Finds the child of the key at parentOffset with the name, or creates it (after the
// last child whose name sorts before it) when create is set. A child of that name with
// another type gives -11.
int FindOrCreateChild(const RegistryStore& store, std::vector<uint8_t>& image, uint32_t parentOffset,
                      std::string_view name, bool create, RegistryValueType type, FoundRecord& found)
{
    RegistryRecord parent;
    int result = ReadRegistryRecord(store, image, parentOffset, parent);
    if (result != RegistryOk)
        return result;
    if (parent.type != RegistryTypeKey)
        return RegistryBadArgument;
    if (name.size() >= RegistryNameSize)
        return RegistryNameTooLong;
    if (parent.firstChild == 0 && !create)
        return RegistryNotFound;

    uint32_t previousOffset = 0;  // the child the new record goes after; 0: first
    RegistryRecord previous;
    size_t steps = 0;
    for (uint32_t offset = parent.firstChild; offset != 0;) {
        if (++steps > RecordLimit(image))
            return RegistryReadFailed;
        RegistryRecord child;
        result = ReadRegistryRecord(store, image, offset, child);
        if (result != RegistryOk)
            return result;
        const int order = CompareRegistryNames(RegistryRecordName(child), name);
        if (order == 0) {
            if (child.type != type)
                return RegistryTypeMismatch;
            found = {child, offset};
            return RegistryOk;
        }
        if (order > 0)
            break;
        previousOffset = offset;
        previous = child;
        offset = child.nextSibling;
    }
    if (!create)
        return RegistryNotFound;

    if (image.size() > MaxImageSize - RegistryRecordSize)
        return RegistryWriteFailed;
    const auto newOffset = static_cast<uint32_t>(image.size());
    RegistryRecord record = MakeRegistryRecord(name, type);
    if (previousOffset == 0) {
        record.nextSibling = parent.firstChild;
        parent.firstChild = newOffset;
        result = WriteRegistryRecord(store, image, parentOffset, parent);
    } else {
        record.nextSibling = previous.nextSibling;
        previous.nextSibling = newOffset;
        result = WriteRegistryRecord(store, image, previousOffset, previous);
    }
    if (result == RegistryOk)
        result = WriteRegistryRecord(store, image, newOffset, record);
    if (result == RegistryOk)
        found = {record, newOffset};
    return result;
}

// Splits a dotted path; an empty path or an empty component ("A..B", a leading or
// trailing dot) gives -1, a component of 128 characters or more -10.
int SplitRegistryPath(std::string_view path, std::vector<std::string_view>& components)
{
    components.clear();
    if (path.empty())
        return RegistryBadArgument;
    for (size_t start = 0;;) {
        const size_t dot = path.find('.', start);
        const std::string_view component =
            path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (component.empty())
            return RegistryBadArgument;
        if (component.size() >= RegistryNameSize)
            return RegistryNameTooLong;
        components.push_back(component);
        if (dot == std::string_view::npos)
            return RegistryOk;
        start = dot + 1;
    }
}

// Walks the path from the root: every component but the last is a key, the last has the
// leaf type; missing ones are created when create is set. The first failure ends the
// walk with its code.
int FindRegistryPath(const RegistryStore& store, std::vector<uint8_t>& image, std::string_view path,
                     bool create, RegistryValueType leafType, FoundRecord& found)
{
    std::vector<std::string_view> components;
    int result = SplitRegistryPath(path, components);
    if (result != RegistryOk)
        return result;
    uint32_t offset = RegistryRootOffset;
    for (size_t i = 0; i < components.size(); ++i) {
        const RegistryValueType type = i + 1 < components.size() ? RegistryTypeKey : leafType;
        result = FindOrCreateChild(store, image, offset, components[i], create, type, found);
        if (result != RegistryOk)
            return result;
        offset = found.offset;
    }
    return RegistryOk;
}

// Finds or creates the leaf on a copy of the image, stores the value and commits.
int SetRegistryValue(RegistryStore* store, std::string_view path, RegistryValueType type,
                     const uint8_t* data, uint32_t length, uint32_t dword)
{
    if (!store)
        return RegistryBadArgument;
    int result = RefreshRegistryImage(*store);
    if (result != RegistryOk)
        return result;
    std::vector<uint8_t> image;
    if (!CopyImage(*store, image))
        return RegistryNoMemory;
    FoundRecord leaf;
    result = FindRegistryPath(*store, image, path, true, type, leaf);
    if (result != RegistryOk)
        return result;
    if (type == RegistryTypeDWORD) {
        leaf.record.dataOffset = dword;
        leaf.record.dataLength = sizeof dword;
    } else if (type != RegistryTypeKey) {
        result = WriteRegistryData(*store, image, leaf.record, data, length);
        if (result != RegistryOk)
            return result;
    }
    result = WriteRegistryRecord(*store, image, leaf.offset, leaf.record);
    if (result != RegistryOk)
        return result;
    if (image == store->image)
        return RegistryOk;  // nothing changed: the file is left alone
    return CommitRegistryImage(*store, std::move(image));
}

// Finds an existing leaf of the type in the store's image.
int FindRegistryLeaf(RegistryStore* store, std::string_view path, RegistryValueType type,
                     FoundRecord& leaf)
{
    if (!store)
        return RegistryBadArgument;
    const int result = RefreshRegistryImage(*store);
    if (result != RegistryOk)
        return result;
    return FindRegistryPath(*store, store->image, path, false, type, leaf);
}

// Copies a string's or binary's bytes to the caller's buffer.
int GetRegistryBytes(RegistryStore* store, std::string_view path, RegistryValueType type,
                     void* buffer, uint32_t* size)
{
    if (!buffer || !size || *size == 0)
        return RegistryBadArgument;
    FoundRecord leaf;
    int result = FindRegistryLeaf(store, path, type, leaf);
    if (result != RegistryOk)
        return result;
    std::vector<uint8_t> data;
    result = ReadRegistryData(*store, store->image, leaf.record, data);
    if (result != RegistryOk)
        return result;
    // A string always comes back terminated, even from a damaged block.
    if (type == RegistryTypeString && (data.empty() || data.back() != 0))
        data.push_back(0);
    const auto needed = static_cast<uint32_t>(data.size());
    if (*size < needed) {
        *size = needed;
        return RegistryBufferTooSmall;
    }
    if (!data.empty())
        std::memcpy(buffer, data.data(), data.size());
    *size = needed;
    return RegistryOk;
}

}  // namespace

void SetRegistryWriteHook(RegistryWriteHook hook) { writeHook = hook; }

int RegCreateFile(const std::string& path, bool overwrite)
{
    if (path.empty())
        return RegistryBadArgument;
    if (!overwrite && FileExists(path))
        return RegistryFileExists;
    std::vector<uint8_t> image(RegistryRootOffset);
    PutU32LE(image.data(), RegistryFileVersion);
    const RegistryRecordBytes root = EncodeRegistryRecord(MakeRegistryRecord("", RegistryTypeKey));
    image.insert(image.end(), root.begin(), root.end());
    return WriteRegistryImage(path, image);
}

std::unique_ptr<RegistryStore> RegOpenFile(const std::string& path, uint32_t seed, uint32_t flags,
                                           int* error)
{
    int ignored = 0;
    int& result = error ? *error : ignored;
    if (path.empty()) {
        result = RegistryBadArgument;
        return nullptr;
    }
    std::unique_ptr<RegistryStore> store(new (std::nothrow) RegistryStore);
    if (!store) {
        result = RegistryNoMemory;
        return nullptr;
    }
    store->flags = flags;
    store->path = path;
    store->seed = seed;
    result = RefreshRegistryImage(*store);
    if (result != RegistryOk)
        return nullptr;
    return store;
}

int RegCloseFile(std::unique_ptr<RegistryStore> store) { return store ? RegistryOk : RegistryBadArgument; }

int RegCreateKey(RegistryStore* store, std::string_view path)
{
    return SetRegistryValue(store, path, RegistryTypeKey, nullptr, 0, 0);
}

int RegSetDWORD(RegistryStore* store, std::string_view path, uint32_t value)
{
    return SetRegistryValue(store, path, RegistryTypeDWORD, nullptr, 0, value);
}

int RegSetString(RegistryStore* store, std::string_view path, std::string_view text)
{
    const std::string terminated(text.substr(0, text.find('\0')));
    if (terminated.size() >= MaxImageSize)
        return RegistryBadArgument;
    return SetRegistryValue(store, path, RegistryTypeString,
                            reinterpret_cast<const uint8_t*>(terminated.c_str()),
                            static_cast<uint32_t>(terminated.size() + 1), 0);
}

int RegSetBinary(RegistryStore* store, std::string_view path, const void* bytes, uint32_t length)
{
    if (!bytes && length > 0)
        return RegistryBadArgument;
    return SetRegistryValue(store, path, RegistryTypeBinary, static_cast<const uint8_t*>(bytes),
                            length, 0);
}

int RegGetDWORD(RegistryStore* store, std::string_view path, uint32_t* value)
{
    if (!value)
        return RegistryBadArgument;
    FoundRecord leaf;
    const int result = FindRegistryLeaf(store, path, RegistryTypeDWORD, leaf);
    if (result == RegistryOk)
        *value = leaf.record.dataOffset;
    return result;
}

int RegGetString(RegistryStore* store, std::string_view path, char* buffer, uint32_t* size)
{
    return GetRegistryBytes(store, path, RegistryTypeString, buffer, size);
}

int RegGetBinary(RegistryStore* store, std::string_view path, void* buffer, uint32_t* size)
{
    return GetRegistryBytes(store, path, RegistryTypeBinary, buffer, size);
}

int RegEnumKey(RegistryStore* store, std::string_view path, std::vector<uint8_t>* block,
               int32_t* count)
{
    if (!store || !block || !count)
        return RegistryBadArgument;
    int result = RefreshRegistryImage(*store);
    if (result != RegistryOk)
        return result;
    FoundRecord key;
    if (path.empty()) {
        key.offset = RegistryRootOffset;
        result = ReadRegistryRecord(*store, store->image, key.offset, key.record);
    } else {
        result = FindRegistryPath(*store, store->image, path, false, RegistryTypeKey, key);
    }
    if (result != RegistryOk)
        return result;

    std::vector<RegistryBlockEntry> children;
    try {
        size_t steps = 0;
        for (uint32_t offset = key.record.firstChild; offset != 0;) {
            if (++steps > RecordLimit(store->image))
                return RegistryReadFailed;
            RegistryBlockEntry entry;
            result = ReadRegistryRecord(*store, store->image, offset, entry.record);
            if (result == RegistryOk && (entry.record.type == RegistryTypeString ||
                                         entry.record.type == RegistryTypeBinary))
                result = ReadRegistryData(*store, store->image, entry.record, entry.data);
            if (result != RegistryOk)
                return result;
            offset = entry.record.nextSibling;
            children.push_back(std::move(entry));
        }
        *block = BuildRegistryBlock(children);
    } catch (const std::bad_alloc&) {
        return RegistryNoMemory;
    }
    *count = static_cast<int32_t>(children.size());
    return RegistryOk;
}
