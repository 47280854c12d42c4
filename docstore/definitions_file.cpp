#include "docstore/definitions_file.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

#include "docstore/definition_check.h"
#include "docstore/definition_records.h"
#include "docstore/document_list.h"
#include "docstore/field_values.h"
#include "docstore/tables_ini.h"
#include "foundation/byteorder.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/replacefile.h"
#include "foundation/strings.h"

namespace {

// The version of the definitions file last read or written (a writer replaces it by
// rename, so every new version has a new inode even within the same second).
FileStamp gStamp;
DefinitionsWriteFollower gTagServerNotice = nullptr;
DefinitionsWriteFollower gSchemaMatch = nullptr;
bool gSchemaMatchPending = false;

std::string HomeDefinitionsPath() { return GetArchiveHomeDir() + kDefinitionsFileName; }

// A cursor over the file's bytes that never reads past their end.
class ByteReader {
 public:
  explicit ByteReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  size_t Remaining() const { return bytes_.size() - at_; }
  bool ReadI32(int32_t& value) {
    if (Remaining() < 4) return false;
    value = static_cast<int32_t>(GetU32LE(bytes_.data() + at_));
    at_ += 4;
    return true;
  }
  template <size_t N>
  const uint8_t* Take() {
    if (Remaining() < N) return nullptr;
    const uint8_t* p = bytes_.data() + at_;
    at_ += N;
    return p;
  }
  // True when count records of size bytes each are still there (no overflow).
  bool Holds(int64_t count, size_t size) const {
    return count >= 0 && static_cast<uint64_t>(count) <= Remaining() / size;
  }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t at_ = 0;
};

// The data file path rebased into this home directory when it came from elsewhere.
void RebaseDataFile(DocumentDefinition& d) {
  std::string dataFile(d.dataFile, strnlen(d.dataFile, sizeof(d.dataFile)));
  size_t separator = dataFile.find_last_of("/\\");
  if (separator == std::string::npos) return;
  std::string rebased = GetArchiveHomeDir() + dataFile.substr(separator + 1);
  std::memset(d.dataFile, 0, sizeof(d.dataFile));
  CopyStringBounded(d.dataFile, rebased.c_str(), sizeof(d.dataFile));
}

// Decodes the file's bytes into a list; -1 (logged) on a short or unknown file.
int DecodeDefinitionsFile(const std::vector<uint8_t>& bytes, DocumentList& list) {
  ByteReader reader(bytes);
  int32_t version = 0;
  if (!reader.ReadI32(version)) {
    errno = EIO;
    LogMessage(1, "Unable to read version of document definitions file");
    return -1;
  }
  if (version < 1 || version > 3) {
    LogMessage(0, "Cannot read this version of document definitions file");
    return -1;
  }
  if (version == 2) LogMessage(0, "This is a version 2 document definitions file");
  int32_t count = 0;
  if (!reader.ReadI32(count)) {
    errno = EIO;
    LogMessage(1, "Unable to read number of documents from document definitions file");
    return -1;
  }
  auto shortRead = [] {
    errno = EIO;
    LogMessage(1, "Unable to read document definition from document definitions file");
    return -1;
  };
  // Every count is checked against the bytes still in the file before it sizes anything.
  if (!reader.Holds(count, kDocumentDefinitionSize)) return shortRead();
  list.documents.resize(static_cast<size_t>(count));
  list.extensions.resize(static_cast<size_t>(count));
  for (DocumentDefinition& d : list.documents) {
    const uint8_t* record = reader.Take<kDocumentDefinitionSize>();
    if (record == nullptr) return shortRead();
    DecodeDocumentDefinition(std::span<const uint8_t, kDocumentDefinitionSize>(
                                 record, kDocumentDefinitionSize),
                             d);
    // Versions 1 and 3 store the row size without the row identifier. The sum wraps
    // rather than overflows; a wrapped size then fails the definition check.
    if (version != 2) d.rowSize = static_cast<int32_t>(static_cast<uint32_t>(d.rowSize) + 4u);
    if (!reader.Holds(d.numFields, kFieldDefinitionSize)) return shortRead();
    d.fields = AllocFieldDefinitions(d.numFields);
    for (FieldDefinition& f : d.fields) {
      DecodeFieldDefinition(std::span<const uint8_t, kFieldDefinitionSize>(
                                reader.Take<kFieldDefinitionSize>(), kFieldDefinitionSize),
                            f);
    }
    RebaseDataFile(d);
  }
  for (size_t i = 0; i < list.documents.size(); ++i) {
    list.extensions[i].fields = AllocFieldExtensions(list.documents[i].numFields);
  }
  if (version == 3) {
    for (size_t i = 0; i < list.extensions.size(); ++i) {
      DocumentExtension& e = list.extensions[i];
      const uint8_t* record = reader.Take<kDocumentExtensionSize>();
      if (record == nullptr) return shortRead();
      DecodeDocumentExtension(std::span<const uint8_t, kDocumentExtensionSize>(
                                  record, kDocumentExtensionSize),
                              e);
      if (!reader.Holds(static_cast<int64_t>(e.fields.size()), kFieldExtensionSize)) {
        return shortRead();
      }
      for (FieldExtension& f : e.fields) {
        DecodeFieldExtension(std::span<const uint8_t, kFieldExtensionSize>(
                                 reader.Take<kFieldExtensionSize>(), kFieldExtensionSize),
                             f);
      }
    }
  }
  // Old archives named the fourth field of the links document differently.
  if (!list.documents.empty()) {
    DocumentDefinition& first = list.documents.front();
    if (strncasecmp(first.name, "_LINKS", sizeof(first.name)) == 0 && first.numFields == 5) {
      std::memset(first.fields[3].name, 0, sizeof(first.fields[3].name));
      std::strcpy(first.fields[3].name, "DEST_FIELD");
    }
  }
  list.present = true;
  return 0;
}

// The list position that each document takes in the files: documents without fields
// are not stored, so the ones after them move up. -1 for a document not stored.
std::vector<int> StoredPositions(const DocumentList& list) {
  std::vector<int> positions(list.documents.size(), -1);
  int next = 0;
  for (size_t i = 0; i < list.documents.size(); ++i) {
    if (list.documents[i].numFields >= 1) positions[i] = next++;
  }
  return positions;
}

}  // namespace

std::vector<StoredDocument> StoredDocuments(const DocumentList& list, bool report) {
  std::vector<int> positions = StoredPositions(list);
  std::vector<StoredDocument> stored;
  for (size_t i = 0; i < list.documents.size(); ++i) {
    if (positions[i] < 0) continue;
    const DocumentDefinition& d = list.documents[i];
    uint32_t flags = d.flags;
    if (flags & DocFlagChild) {
      int parent = GetParentTableIndex(flags);
      int storedParent =
          parent < static_cast<int>(positions.size()) ? positions[static_cast<size_t>(parent)] : -1;
      if (storedParent >= 0) {
        flags = WithParentTableIndex(flags, storedParent);
      } else {
        if (report) {
          LogMessage(0, "Document %s is a child of a document without fields; "
                        "its link to the parent is not stored", d.name);
        }
        flags &= ~(DocFlagChild | DocFlagParentIDMask);
      }
    }
    stored.push_back(StoredDocument{&d, &list.extensions[i], flags});
  }
  return stored;
}

int ReadDocumentFormatsFromDisk() {
  LogMessage(0, "ReadDocumentFormatsFromDisk");
  std::string path = HomeDefinitionsPath();
  UniqueFd fd = OpenRegularFile(path, O_RDONLY);
  if (!fd.Valid()) {
    LogMessage(1, "Unable to open document definitions file %s", path.c_str());
    return -1;
  }
  struct stat st {};
  std::vector<uint8_t> bytes;
  if (fstat(fd.Get(), &st) != 0 || !ReadAllFromFd(fd.Get(), bytes)) {
    LogMessage(1, "Unable to read document definition from document definitions file");
    return -1;
  }
  DocumentList list;
  if (DecodeDefinitionsFile(bytes, list) != 0) return -1;
  std::string reason;
  if (CheckDocumentList(list, reason) != 0) {
    LogMessage(0, "Document definitions file %s refused: %s", path.c_str(), reason.c_str());
    return -1;
  }
  gStamp = FileStampOf(st);
  InstallDocumentList(std::move(list));
  return 0;
}

int ReloadDocumentFormatsIfChanged() {
  const bool unchanged = SameFileStamp(gStamp, FileStampOf(HomeDefinitionsPath()));
  const int result = unchanged ? 0 : ReadDocumentFormatsFromDisk();
  // The tables lag the definitions since a match failed: try again before they are used.
  if (result == 0 && gSchemaMatchPending && MatchRowStoreToDefinitions() != 0 && gSchemaMatchPending) {
    LogMessage(0, "ReloadDocumentFormatsIfChanged: the row-store tables still do not match the "
                  "document definitions");
  }
  return result;
}

void ForgetDefinitionsStamp() { gStamp = FileStamp{}; }

int WriteDocumentFormatsToDisk(const std::string& directory) {
  const DocumentList& list = GetDocumentList();
  if (!list.present) return -1;
  std::string reason;
  if (CheckDocumentList(list, reason) != 0) {
    LogMessage(0, "WriteDocumentFormatsToDisk: definitions not written: %s", reason.c_str());
    return -1;
  }
  std::vector<StoredDocument> stored = StoredDocuments(list, true);

  std::string path = JoinPath(directory, kDefinitionsFileName);
  ReplacementFile file(path);
  if (!file.Create()) {
    LogMessage(1, "Unable to create document definitions file %s", path.c_str());
    return -1;
  }
  uint8_t word[4];
  PutU32LE(word, static_cast<uint32_t>(kDefinitionsFileVersion));
  if (!file.Write(word, sizeof(word))) {
    LogMessage(1, "Unable to write version to document definitions file");
    return -1;
  }
  PutU32LE(word, static_cast<uint32_t>(stored.size()));
  if (!file.Write(word, sizeof(word))) {
    LogMessage(1, "Unable to write number of documents to document definitions file");
    return -1;
  }
  std::vector<uint8_t> body;
  for (const StoredDocument& s : stored) {
    DocumentDefinition header = *s.definition;
    header.fields.clear();
    header.flags = s.flags;
    header.rowSize -= 4;  // stored without the row identifier
    AppendDocumentDefinition(body, header);
    for (const FieldDefinition& f : s.definition->fields) AppendFieldDefinition(body, f);
  }
  for (const StoredDocument& s : stored) {
    AppendDocumentExtension(body, *s.extension);
    for (const FieldExtension& f : s.extension->fields) AppendFieldExtension(body, f);
  }
  if (!file.Write(body.data(), body.size()) || !file.Close()) {
    LogMessage(1, "Unable to write document definition to document definitions file");
    return -1;
  }

  if (!file.Commit()) {
    LogMessage(1, "Unable to replace document definitions file with new version");
    return -1;
  }
  // The ini copy follows the binary file once that is in place, so a write that did not
  // happen leaves both files as they were.
  WriteTablesIni();
  if (path == HomeDefinitionsPath()) gStamp = FileStampOf(path);

  // From here on the new file is in place: a failure is told apart from a write that
  // did not happen.
  int result = 0;
  if (gTagServerNotice != nullptr && gTagServerNotice() != 0) {
    result = kDefinitionsWrittenFollowerFailed;
  }
  const int matched = MatchRowStoreToDefinitions();
  if (matched == kDocumentTablesNotMade) {
    LogMessage(0, "WriteDocumentFormatsToDisk: the documents named above have no table; the other tables match "
                  "the definitions");
  } else if (matched != 0) {
    const std::string stars(79, '*');
    LogMessage(0, "%s", stars.c_str());
    LogMessage(1,
               "WriteDocumentFormatsToDisk: FATAL ERROR CANNOT MAKE ORACLE TABLES MATCH ARCHIVE");
    LogMessage(0, "%s", stars.c_str());
    result = kDefinitionsWrittenFollowerFailed;
  }
  return result;
}

bool DefinitionsFileReplaced(int writeResult) {
  return writeResult == 0 || writeResult == kDefinitionsWrittenFollowerFailed;
}

int WriteDefinitionChange(DocumentList before) {
  const int written = WriteDocumentFormatsToDisk(GetArchiveHomeDir());
  if (!DefinitionsFileReplaced(written)) InstallDocumentList(std::move(before));
  return written;
}

int WriteDocumentFormatsToDir(const std::string& directory) {
  if (!GetDocumentList().present) return -2;
  return WriteDocumentFormatsToDisk(directory);
}

int LoadDocumentFormatsAtStart(const std::string& tablesIniPath) {
  if (FileExists(HomeDefinitionsPath())) return ReadDocumentFormatsFromDisk();
  return ParseTablesFile(tablesIniPath.c_str());
}

void SetTagServerNoticeHook(DefinitionsWriteFollower notice) { gTagServerNotice = notice; }

void SetSchemaMatchHook(DefinitionsWriteFollower match) {
  gSchemaMatch = match;
  gSchemaMatchPending = false;
}

DefinitionsWriteFollower GetTagServerNoticeHook() { return gTagServerNotice; }
DefinitionsWriteFollower GetSchemaMatchHook() { return gSchemaMatch; }

int MatchRowStoreToDefinitions() {
  if (gSchemaMatch == nullptr) return 0;
  const int result = gSchemaMatch();
  // A document the row store would not make a table for stays without one until its
  // definition or the database changes: trying again at every reload would change nothing.
  gSchemaMatchPending = result != 0 && result != kDocumentTablesNotMade;
  return result;
}

bool SchemaMatchPending() { return gSchemaMatchPending; }
