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
#include "foundation/crc32.h"
#include "foundation/files.h"
#include "foundation/replacefile.h"
#include "foundation/scrambler.h"
#include "settingsstore/registryblock.h"

namespace {

RegistryWriteHook writeHook = nullptr;
uint32_t maxFileSize = RegistryMaxFileSize;
uint32_t maxEntries = RegistryMaxEntries;

// Offsets in the file are 32-bit words.
constexpr size_t MaxImageSize = std::numeric_limits<uint32_t>::max();

// The journal: u32 magic, u32 the store's size after the change, u32 count of ranges,
// then each range {u32 offset, u32 length, its bytes}, then the CRC-32 of all of it.
constexpr uint32_t JournalMagic = 0x4A524E43;  // "CNRJ"
constexpr size_t JournalHeaderSize = 12;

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

// One change of a store's image, made in place: every range it writes, with the bytes
// the range held before, so the change can be undone in memory or in the file, and its
// new bytes written to the journal and the store.
class RegistryChange {
 public:
    struct Range {
        uint32_t offset = 0;
        uint32_t length = 0;
        std::vector<uint8_t> before;  // the part below the old size
    };

    explicit RegistryChange(std::vector<uint8_t>& image) : image_(image), oldSize_(image.size()) {}
    RegistryChange(const RegistryChange&) = delete;
    RegistryChange& operator=(const RegistryChange&) = delete;

    std::vector<uint8_t>& Image() { return image_; }
    size_t OldSize() const { return oldSize_; }
    const std::vector<Range>& Ranges() const { return ranges_; }

    // Makes room for length bytes at offset (inside the image or at its end) and notes
    // what they held; their address, or nullptr (errno set) when there is no room.
    uint8_t* Reserve(uint32_t offset, size_t length)
    {
        if (offset > image_.size() || length > MaxImageSize - offset) {
            errno = EFBIG;
            return nullptr;
        }
        Range range;
        range.offset = offset;
        range.length = static_cast<uint32_t>(length);
        try {
            const size_t kept = offset < oldSize_ ? std::min(length, oldSize_ - offset) : 0;
            range.before.assign(image_.begin() + offset, image_.begin() + offset + kept);
            ranges_.push_back(std::move(range));
            if (offset + length > image_.size())
                image_.resize(offset + length);
        } catch (const std::bad_alloc&) {
            errno = ENOMEM;
            return nullptr;
        }
        return image_.data() + offset;
    }

    // Whether any byte differs from what the store held.
    bool Changed() const
    {
        if (image_.size() != oldSize_)
            return true;
        return std::any_of(ranges_.begin(), ranges_.end(), [this](const Range& range) {
            return !std::equal(range.before.begin(), range.before.end(), image_.begin() + range.offset);
        });
    }

    // Puts the image back as it was.
    void Undo()
    {
        for (auto range = ranges_.rbegin(); range != ranges_.rend(); ++range)
            std::copy(range->before.begin(), range->before.end(), image_.begin() + range->offset);
        image_.resize(oldSize_);
        ranges_.clear();
    }

    // Keys and values the change added.
    uint32_t addedEntries = 0;

 private:
    std::vector<uint8_t>& image_;
    size_t oldSize_;
    std::vector<Range> ranges_;
};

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

// Writes bytes at offset of an open file, whatever the signals; false (errno set).
bool WriteAt(int fd, const uint8_t* bytes, size_t length, uint32_t offset)
{
    for (size_t done = 0; done < length;) {
        const ssize_t n = pwrite(fd, bytes + done, length - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The journal of a change: its ranges with their new bytes.
std::vector<uint8_t> JournalOf(RegistryChange& change)
{
    const std::vector<uint8_t>& image = change.Image();
    std::vector<uint8_t> journal(JournalHeaderSize);
    PutU32LE(journal.data(), JournalMagic);
    PutU32LE(journal.data() + 4, static_cast<uint32_t>(image.size()));
    PutU32LE(journal.data() + 8, static_cast<uint32_t>(change.Ranges().size()));
    for (const RegistryChange::Range& range : change.Ranges()) {
        uint8_t head[8];
        PutU32LE(head, range.offset);
        PutU32LE(head + 4, range.length);
        journal.insert(journal.end(), head, head + sizeof head);
        journal.insert(journal.end(), image.begin() + range.offset, image.begin() + range.offset + range.length);
    }
    uint8_t crc[4];
    PutU32LE(crc, CRC32Update(journal.data(), journal.size(), 0));
    journal.insert(journal.end(), crc, crc + sizeof crc);
    return journal;
}

// Writes the journal whole and flushes it: 0, -4 or -5 (nothing left behind).
int WriteJournal(const std::string& journalPath, const std::vector<uint8_t>& journal)
{
    if (!StepAllowed(RegistryWriteCreate))
        return RegistryCannotOpen;
    UniqueFd fd(open(journalPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.Valid())
        return RegistryCannotOpen;
    bool written = true;
    for (size_t done = 0; written && done < journal.size(); done += RegistryWritePieceSize) {
        const size_t piece = std::min(RegistryWritePieceSize, journal.size() - done);
        written = StepAllowed(RegistryWritePiece) && WriteAllToFd(fd.Get(), journal.data() + done, piece);
    }
    if (written)
        written = StepAllowed(RegistryWriteFlush) && fdatasync(fd.Get()) == 0;
    if (!written) {
        unlink(journalPath.c_str());
        return RegistryWriteFailed;
    }
    return RegistryOk;
}

// The ranges of a whole journal, or false for one that is not whole (cut short, damaged,
// or of another kind).
struct JournalRange {
    uint32_t offset;
    uint32_t length;
    const uint8_t* bytes;
};
bool ParseJournal(const std::vector<uint8_t>& journal, uint32_t& size, std::vector<JournalRange>& ranges)
{
    if (journal.size() < JournalHeaderSize + 4 || GetU32LE(journal.data()) != JournalMagic)
        return false;
    const size_t body = journal.size() - 4;
    if (CRC32Update(journal.data(), body, 0) != GetU32LE(journal.data() + body))
        return false;
    size = GetU32LE(journal.data() + 4);
    const uint32_t count = GetU32LE(journal.data() + 8);
    ranges.clear();
    size_t at = JournalHeaderSize;
    for (uint32_t i = 0; i < count; ++i) {
        if (body - at < 8)
            return false;
        const uint32_t offset = GetU32LE(journal.data() + at);
        const uint32_t length = GetU32LE(journal.data() + at + 4);
        at += 8;
        if (body - at < length || offset > size || length > size - offset)
            return false;
        ranges.push_back({offset, length, journal.data() + at});
        at += length;
    }
    return at == body;
}

// Writes a whole journal left beside the store into the store and removes it; drops one
// that is not whole. 0, or -4 or -5 when the store cannot be written (the journal stays,
// to be written by the next attempt).
int RecoverRegistryJournal(const std::string& path)
{
    const std::string journalPath = RegistryJournalPath(path);
    UniqueFd journalFd = OpenRegularFile(journalPath, O_RDONLY | O_NOFOLLOW, 0, true);
    if (!journalFd.Valid())
        return errno == ENOENT ? RegistryOk : RegistryCannotOpen;
    std::vector<uint8_t> journal;
    if (!ReadAllFromFd(journalFd.Get(), journal))
        return RegistryReadFailed;
    journalFd.Reset();
    uint32_t size = 0;
    std::vector<JournalRange> ranges;
    if (ParseJournal(journal, size, ranges)) {
        UniqueFd store = OpenRegularFile(path, O_WRONLY);
        if (!store.Valid())
            return RegistryCannotOpen;
        for (const JournalRange& range : ranges)
            if (!WriteAt(store.Get(), range.bytes, range.length, range.offset))
                return RegistryWriteFailed;
        if (fdatasync(store.Get()) != 0)
            return RegistryWriteFailed;
    }
    unlink(journalPath.c_str());
    return RegistryOk;
}

// Puts what the ranges held before back into the open store, and its old size.
bool RestoreStore(int fd, const RegistryChange& change)
{
    const auto& ranges = change.Ranges();
    for (auto range = ranges.rbegin(); range != ranges.rend(); ++range)
        if (!range->before.empty() && !WriteAt(fd, range->before.data(), range->before.size(), range->offset))
            return false;
    return ftruncate(fd, static_cast<off_t>(change.OldSize())) == 0 && fdatasync(fd) == 0;
}

// Writes a change into the store through its journal and makes the image the store's;
// 0, -9 past the caps, or -4 or -5. A change that fails leaves the store and its image as
// they were.
int CommitRegistryChange(RegistryStore& store, RegistryChange& change)
{
    if (!change.Changed()) {
        change.Undo();
        return RegistryOk;  // nothing changed: the file is left alone
    }
    if ((change.Image().size() > change.OldSize() && change.Image().size() > maxFileSize) ||
        (change.addedEntries > 0 && store.entries + change.addedEntries > maxEntries)) {
        change.Undo();
        return RegistryStoreFull;
    }
    const std::string journalPath = RegistryJournalPath(store.path);
    std::vector<uint8_t> journal;
    try {
        journal = JournalOf(change);
    } catch (const std::bad_alloc&) {
        change.Undo();
        return RegistryNoMemory;
    }
    if (WriteJournal(journalPath, journal) != RegistryOk) {
        change.Undo();
        return RegistryWriteFailed;
    }
    // The change holds from here: the journal is whole and flushed.
    UniqueFd fd = OpenRegularFile(store.path, O_WRONLY);
    bool applied = fd.Valid() && StepAllowed(RegistryWriteApply);
    for (size_t i = 0; applied && i < change.Ranges().size(); ++i) {
        const RegistryChange::Range& range = change.Ranges()[i];
        applied = WriteAt(fd.Get(), change.Image().data() + range.offset, range.length, range.offset);
    }
    if (applied)
        applied = fdatasync(fd.Get()) == 0;
    if (!applied) {
        // Undone in the file too when it can be; otherwise the journal stays and the next
        // read of the store writes the change in.
        if (fd.Valid() && RestoreStore(fd.Get(), change))
            unlink(journalPath.c_str());
        change.Undo();
        store.stamp = FileStamp{};
        return RegistryWriteFailed;
    }
    unlink(journalPath.c_str());
    store.entries += change.addedEntries;
    store.stamp = FileStampOf(store.path);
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

uint32_t CountRegistryEntries(const RegistryStore& store, const std::vector<uint8_t>& image);

// Reads the file again when another process has changed it since the store last read
// or wrote it, after writing in a change that a journal left beside it holds.
int RefreshRegistryImage(RegistryStore& store)
{
    int result = RecoverRegistryJournal(store.path);
    if (result != RegistryOk)
        return result;
    if (SameFileStamp(FileStampOf(store.path), store.stamp))
        return RegistryOk;
    std::vector<uint8_t> image;
    uint32_t version = 0;
    FileStamp stamp;
    result = ReadRegistryImage(store.path, image, version, stamp);
    if (result != RegistryOk)
        return result;
    store.image = std::move(image);
    store.version = version;
    store.stamp = stamp;
    store.entries = CountRegistryEntries(store, store.image);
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
int PutScrambled(const RegistryStore& store, RegistryChange& change, uint32_t offset, const uint8_t* data,
                 size_t length)
{
    uint8_t* target = change.Reserve(offset, length);
    if (target == nullptr)
        return errno == ENOMEM ? RegistryNoMemory : RegistryWriteFailed;
    std::memcpy(target, data, length);
    LFSRScramble(target, length, store.seed);
    return RegistryOk;
}

int WriteRegistryRecord(const RegistryStore& store, RegistryChange& change, uint32_t offset,
                        const RegistryRecord& record)
{
    const RegistryRecordBytes bytes = EncodeRegistryRecord(record);
    return PutScrambled(store, change, offset, bytes.data(), bytes.size());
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
int WriteRegistryData(const RegistryStore& store, RegistryChange& change, RegistryRecord& leaf,
                      const uint8_t* data, uint32_t length)
{
    const std::vector<uint8_t>& image = change.Image();
    const bool fits = leaf.dataOffset != 0 && length <= leaf.allocatedLength &&
                      LiesInside(image, leaf.dataOffset, leaf.allocatedLength);
    if (!fits && length > 0) {
        if (image.size() > MaxImageSize)
            return RegistryWriteFailed;
        leaf.dataOffset = static_cast<uint32_t>(image.size());
        leaf.allocatedLength = length;
    }
    leaf.dataLength = length;
    return length > 0 ? PutScrambled(store, change, leaf.dataOffset, data, length) : RegistryOk;
}

// The most records an image can hold: a walk longer than this has met a loop.
size_t RecordLimit(const std::vector<uint8_t>& image) { return image.size() / RegistryRecordSize + 1; }

// The keys and values reachable from the root, walked from it; a damaged list ends the
// walk there, and no record is counted twice however the lists loop.
uint32_t CountRegistryEntries(const RegistryStore& store, const std::vector<uint8_t>& image)
{
    RegistryRecord root;
    if (ReadRegistryRecord(store, image, RegistryRootOffset, root) != RegistryOk)
        return 0;
    std::vector<uint32_t> pending{root.firstChild};
    uint32_t count = 0;
    const size_t limit = RecordLimit(image);
    while (!pending.empty() && count < limit) {
        uint32_t offset = pending.back();
        pending.pop_back();
        for (; offset != 0 && count < limit; ++count) {
            RegistryRecord record;
            if (ReadRegistryRecord(store, image, offset, record) != RegistryOk)
                break;
            if (record.type == RegistryTypeKey && record.firstChild != 0)
                pending.push_back(record.firstChild);
            offset = record.nextSibling;
        }
    }
    return count;
}

// Finds the child of the key at parentOffset with the name in the image, or creates it
// (after the last child whose name sorts before it) when a change is given. A child of
// that name with another type gives -11.
int FindOrCreateChild(const RegistryStore& store, const std::vector<uint8_t>& image, RegistryChange* change,
                      uint32_t parentOffset, std::string_view name, RegistryValueType type, FoundRecord& found)
{
    const bool create = change != nullptr;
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
        result = WriteRegistryRecord(store, *change, parentOffset, parent);
    } else {
        record.nextSibling = previous.nextSibling;
        previous.nextSibling = newOffset;
        result = WriteRegistryRecord(store, *change, previousOffset, previous);
    }
    if (result == RegistryOk)
        result = WriteRegistryRecord(store, *change, newOffset, record);
    if (result == RegistryOk) {
        found = {record, newOffset};
        ++change->addedEntries;
    }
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
// leaf type; missing ones are created when a change is given. The first failure ends the
// walk with its code.
int FindRegistryPath(const RegistryStore& store, const std::vector<uint8_t>& image, RegistryChange* change,
                     std::string_view path, RegistryValueType leafType, FoundRecord& found)
{
    std::vector<std::string_view> components;
    int result = SplitRegistryPath(path, components);
    if (result != RegistryOk)
        return result;
    uint32_t offset = RegistryRootOffset;
    for (size_t i = 0; i < components.size(); ++i) {
        const RegistryValueType type = i + 1 < components.size() ? RegistryTypeKey : leafType;
        result = FindOrCreateChild(store, image, change, offset, components[i], type, found);
        if (result != RegistryOk)
            return result;
        offset = found.offset;
    }
    return RegistryOk;
}

// Finds or creates the leaf, stores the value and commits the change.
int SetRegistryValue(RegistryStore* store, std::string_view path, RegistryValueType type,
                     const uint8_t* data, uint32_t length, uint32_t dword)
{
    if (!store)
        return RegistryBadArgument;
    int result = RefreshRegistryImage(*store);
    if (result != RegistryOk)
        return result;
    RegistryChange change(store->image);
    FoundRecord leaf;
    result = FindRegistryPath(*store, store->image, &change, path, type, leaf);
    if (result == RegistryOk && type == RegistryTypeDWORD) {
        leaf.record.dataOffset = dword;
        leaf.record.dataLength = sizeof dword;
    } else if (result == RegistryOk && type != RegistryTypeKey) {
        result = WriteRegistryData(*store, change, leaf.record, data, length);
    }
    if (result == RegistryOk)
        result = WriteRegistryRecord(*store, change, leaf.offset, leaf.record);
    if (result != RegistryOk) {
        change.Undo();
        return result;
    }
    return CommitRegistryChange(*store, change);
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
    return FindRegistryPath(*store, store->image, nullptr, path, type, leaf);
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

void SetRegistryCaps(uint32_t fileSize, uint32_t entries)
{
    maxFileSize = fileSize != 0 ? fileSize : RegistryMaxFileSize;
    maxEntries = entries != 0 ? entries : RegistryMaxEntries;
}

std::string RegistryJournalPath(const std::string& path) { return path + "-journal"; }

int RegCreateFile(const std::string& path, bool overwrite)
{
    if (path.empty())
        return RegistryBadArgument;
    if (!overwrite && FileExists(path))
        return RegistryFileExists;
    // A journal of the store this one replaces must never be written into the new one.
    if (unlink(RegistryJournalPath(path).c_str()) != 0 && errno != ENOENT)
        return RegistryCannotOpen;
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
        result = FindRegistryPath(*store, store->image, nullptr, path, RegistryTypeKey, key);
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
