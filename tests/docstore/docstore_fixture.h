// Shared pieces of the document-store tests: a temporary home directory with an empty
// document list, and builders for definitions laid out the way the check expects.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "docstore/definition_records.h"
#include "docstore/definitions_file.h"
#include "docstore/document_list.h"
#include "foundation/log.h"

// One field for MakeDocument: name, type, byte size and, for text, the longest length, which
// defaults to 0 for fixed-size types.
struct FieldShape {
  const char* name;
  int32_t type;
  int32_t size;
  int32_t maxLen = 0;
};

// A definition with the fields laid out in order and the row size to match.
inline DocumentDefinition MakeDocument(const char* name, std::initializer_list<FieldShape> shapes,
                                       const std::string& home = "") {
  DocumentDefinition d;
  std::strncpy(d.name, name, sizeof(d.name) - 1);
  // The home ends in a separator, so this joins directly; with no home the data file is a bare
  // relative name.
  std::string dataFile = home + name + ".dat";
  std::strncpy(d.dataFile, dataFile.c_str(), sizeof(d.dataFile) - 1);
  int32_t offset = 0;
  for (const FieldShape& shape : shapes) {
    FieldDefinition f;
    std::strncpy(f.name, shape.name, sizeof(f.name) - 1);
    f.type = shape.type;
    f.size = shape.size;
    f.maxLen = shape.maxLen;
    // Fields are packed with no gaps, and each index key covers the whole field.
    f.offset = offset;
    f.indexKeyLen = shape.size;
    offset += shape.size;
    d.fields.push_back(f);
  }
  d.numFields = static_cast<int32_t>(d.fields.size());
  // The row size is the packed width plus 4; NUMBER(4) and TITLE(202) give 210.
  d.rowSize = offset + 4;
  return d;
}

// One blank field extension per field, so the counts match, as UpdateDocumentEx requires.
inline DocumentExtension MakeExtension(const DocumentDefinition& d) {
  DocumentExtension e;
  e.fields.resize(d.fields.size());
  return e;
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

class DocstoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces XXXXXX with a unique name, and the trailing slash is added because file
    // names are appended directly to home_.
    char pattern[] = "/tmp/corvane-docstore-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = std::string(pattern) + "/";
    SetArchiveHomeDir(home_);
    ResetDocumentList();
    // Hooks, the list and the log are process-wide, so each test clears what an earlier one may
    // have left.
    SetTagServerNoticeHook(nullptr);
    SetSchemaMatchHook(nullptr);
    ResetLogState();
  }
  void TearDown() override {
    SetTagServerNoticeHook(nullptr);
    SetSchemaMatchHook(nullptr);
    ResetDocumentList();
    SetArchiveHomeDir("");
    std::filesystem::remove_all(home_);
  }

  std::string Path(const std::string& name) const { return home_ + name; }

  // Installs the documents, each with an empty extension unless one is given.
  void Install(std::vector<DocumentDefinition> documents,
               std::vector<DocumentExtension> extensions = {}) {
    DocumentList list;
    list.present = true;
    // Extensions are built before the documents are moved into the list, since a missing one is
    // sized from its document.
    for (size_t i = 0; i < documents.size(); ++i) {
      list.extensions.push_back(i < extensions.size() ? extensions[i]
                                                      : MakeExtension(documents[i]));
    }
    list.documents = std::move(documents);
    InstallDocumentList(std::move(list));
  }

  std::string home_;
};
