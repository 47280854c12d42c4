// Shared pieces of the full-text tests: a temporary directory for a document's word and
// chain files, little-endian byte builders for files written by hand, and a pair written
// through the writer.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/byteorder.h"
#include "foundation/log.h"
#include "fulltext/ftsread.h"
#include "fulltext/ftsrecords.h"
#include "fulltext/ftswrite.h"

// Bytes of a file, built word by word.
class FileBytes {
 public:
  FileBytes& Word(uint32_t value) {
    const size_t at = bytes_.size();
    bytes_.resize(at + 4);
    PutU32LE(bytes_.data() + at, value);
    return *this;
  }
  FileBytes& Words(std::initializer_list<uint32_t> values) {
    for (uint32_t value : values) Word(value);
    return *this;
  }
  // Zero bytes up to the offset.
  FileBytes& PadTo(size_t offset) {
    bytes_.resize(offset, 0);
    return *this;
  }
  // Overwrites a word already written.
  FileBytes& At(size_t offset, uint32_t value) {
    PutU32LE(bytes_.data() + offset, value);
    return *this;
  }
  size_t Size() const { return bytes_.size(); }
  const std::vector<uint8_t>& Get() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

class FTSFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-fts-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    base_ = dir_ + "/DOC";
    SetFTSFileNames(base_.c_str());
    ClearLastMessage();
  }
  void TearDown() override {
    SetFTSFileNames(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string WordFile() const { return base_ + ".fts"; }
  std::string ChainFile() const { return base_ + ".chn"; }

  // The AND search of the document's pair.
  FTSSearchHits Search(std::vector<std::string> words) { return SearchFTSFiles(words); }

  // Indexes texts for rows through the writer and saves the pair.
  void IndexTexts(const std::vector<std::pair<uint32_t, std::string>>& rows, const NoiseWords& noise = {}) {
    FTSPairImage pair;
    ASSERT_EQ(LoadFTSPairForWriting(base_, pair), 0) << GetLastMessage();
    for (const auto& [row, text] : rows) {
      RemoveRowFromFTSIndex(pair, row);
      ASSERT_EQ(AddTextToFTSIndex(pair, text, row, noise), 0);
    }
    ASSERT_EQ(SaveFTSPair(pair), 0) << GetLastMessage();
  }

  // The names in the directory.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
  std::string base_;
};
