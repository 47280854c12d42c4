/*
 * Replies with files, reads them whole, receives bytes into them and stores buffers as files,
 * reporting each failure and closing the connection. A file is checked before its success header
 * goes out. It is then either sent straight from its descriptor or read, scrambled and sent piece
 * by piece with the key's state carried across pieces. Receiving mirrors this, unscrambling each
 * piece before writing it.
 */
#include "msglib/files.h"

#include "foundation/files.h"
#include "foundation/replacefile.h"
#include "msglib/report.h"
#include "msglib/scramble.h"
#include "msglib/transfer.h"
#include "msglib/wire.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// NoBuffer marks a file too large for a reply or for memory; the others say where reading stopped.
enum class FileRead { Ok, CannotOpen, NoBuffer, CannotRead };

// Bytes of a file read and sent, or received into one, at a time.
constexpr size_t kFilePiece = 1 << 20;

// A reply states its size in 32 bits; a larger file cannot be sent.
FileRead ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
    UniqueFd file = OpenRegularFile(path, O_RDONLY);
    if (!file.Valid()) return errno == EINVAL ? FileRead::CannotRead : FileRead::CannotOpen;
    struct stat info {};
    if (fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return FileRead::CannotRead;
    // Refused before reading, so an oversized file is never loaded; the size actually read is
    // checked again below, as the file may grow meanwhile.
    if (static_cast<uint64_t>(info.st_size) > UINT32_MAX) return FileRead::NoBuffer;
    if (!ReadAllFromFd(file.Get(), bytes)) {
        return errno == ENOMEM ? FileRead::NoBuffer : FileRead::CannotRead;
    }
    return bytes.size() > UINT32_MAX ? FileRead::NoBuffer : FileRead::Ok;
}

void ReportReadFailure(FileRead result, const std::string& path) {
    switch (result) {
        case FileRead::CannotOpen: ZorbReportError("Cannot open file %s", path.c_str()); break;
        case FileRead::NoBuffer: ZorbReportError("Unable to create buffer for %s", path.c_str()); break;
        case FileRead::CannotRead: ZorbReportError("Unable to read %s into memory", path.c_str()); break;
        case FileRead::Ok: break;
    }
}

}  // namespace

int ZorbSendFile(ZorbConnection& connection, const std::string& path, bool deleteAfter,
                 bool closeAfter, uint32_t key) {
    // The file goes out in pieces, so a large file never sits whole in memory. A file that
    // is missing or cannot be read is a failure, never an empty file; only a file too large
    // for a reply is refused as the message.
    UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    // O_NONBLOCK keeps the open from waiting on a FIFO; anything not regular, or whose fstat
    // fails, is refused here.
    const bool regular = file.Valid() && fstat(file.Get(), &info) == 0 && S_ISREG(info.st_mode);
    if (!regular || static_cast<uint64_t>(info.st_size) > UINT32_MAX) {
        // Not opened gives CannotOpen; opened but not regular gives CannotRead; both are answered
        // as failures. Regular but over UINT32_MAX gives NoBuffer, answered as rejected.
        const FileRead result = !file.Valid() ? FileRead::CannotOpen : regular ? FileRead::NoBuffer : FileRead::CannotRead;
        ReportReadFailure(result, path);
        ZorbSendReply(connection, result == FileRead::NoBuffer ? ZorbReplyRejected : ZorbReplyFailure);
        return -1;
    }
    // Unlinked before the header: the open descriptor still reads the file, so only its name goes.
    if (deleteAfter) unlink(path.c_str());
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    // The header states the fstat size, so the bytes that follow must match that count.
    if (ZorbSendHeader(connection, ZorbReplySuccess, static_cast<uint32_t>(size)) != 0) return -1;
    // Straight from the file when nothing is scrambled; one that shrank under the reply is a
    // failure, never a short file for the client.
    if (key == 0) {
        if (ZorbSendFileBytes(connection, file.Get(), 0, size, path.c_str()) != 0) return -1;
        if (closeAfter) ZorbDisconnect(connection);
        return 0;
    }
    // The buffer is sized to the file when the file is under 1 MiB, and an empty file sends the
    // header alone. A 2.5 MiB file goes as 1 MiB, 1 MiB and 0.5 MiB.
    std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(size, kFilePiece)));
    uint64_t left = size;
    uint32_t state = key;
    while (left > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
        size_t got = 0;
        while (got < want) {
            const ssize_t n = read(file.Get(), piece.data() + got, want - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        // The header promised the full size, so a short read closes the connection rather than
        // send fewer bytes.
        if (got < want) {
            ReportReadFailure(FileRead::CannotRead, path);
            ZorbDisconnect(connection);
            return -1;
        }
        // The returned state carries into the next piece, so all pieces scramble as one stream.
        state = ZorbScramble(piece.data(), want, state);
        if (ZorbSendBuffer(connection, piece.data(), want) != 0) return -1;
        left -= want;
    }
    if (closeAfter) ZorbDisconnect(connection);
    return 0;
}

std::optional<std::vector<uint8_t>> ZorbReadFileToBuffer(ZorbConnection& connection,
                                                         const std::string& path) {
    std::vector<uint8_t> bytes;
    FileRead result = ReadWholeFile(path, bytes);
    if (result == FileRead::Ok) return bytes;
    ReportReadFailure(result, path);
    ZorbDisconnect(connection);
    return std::nullopt;
}

int ZorbRecvToFile(ZorbConnection& connection, int fd, uint64_t size, uint32_t key, ZorbShortfall shortfall,
                   const std::function<void(const uint8_t* piece, size_t size)>& written) {
    // For 3 MiB plus 10 bytes the pieces are three of 1 MiB and one of 10.
    std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(size, kFilePiece)));
    uint32_t state = key;
    for (uint64_t left = size; left > 0;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
        if (ZorbRecvBuffer(connection, piece.data(), n, shortfall) != 0) return -1;
        // Unscrambled before the write, so the file and written both see the plain bytes.
        if (key != 0) state = ZorbScramble(piece.data(), n, state);
        if (!WriteAllToFd(fd, piece.data(), n)) {
            ZorbReportError("Cannot write %zu received bytes to a file: WinErr %d", n, errno);
            ZorbDisconnect(connection);
            return -1;
        }
        if (written) written(piece.data(), n);
        left -= n;
    }
    return 0;
}

int64_t ZorbWriteBufferToFile(ZorbConnection& connection, const std::string& path,
                              std::span<const uint8_t> bytes) {
    ReplacementFile file(path);
    if (!file.Create()) {
        ZorbReportError("Cannot open '%s' to store file: WinErr %d", path.c_str(), errno);
        ZorbDisconnect(connection);
        return -1;
    }
    // Commit runs only once the write and the close have succeeded, so a failure leaves the old
    // file in place.
    if (!file.Write(bytes.data(), bytes.size()) || !file.Close() || !file.Commit()) {
        ZorbReportError("Cannot write %d bytes of file to '%s': WinErr %d",
                        static_cast<int>(bytes.size()), path.c_str(), errno);
        ZorbDisconnect(connection);
        return -1;
    }
    return static_cast<int64_t>(bytes.size());
}
