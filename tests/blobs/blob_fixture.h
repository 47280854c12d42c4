// A BLOB store on a private database of either driver: the server's settings pointed at
// the database's home directory, the BLOB table made, and helpers that put bytes in as a
// BLOB at a given encryption level and read a BLOB back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "blobs/blobstore.h"
#include "blobs/mimetypes.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "rowstore/blobtable.h"
#include "rowstore/schema.h"
#include "foundation/serversettings.h"
#include "tests/rowstore/rowstore_fixture.h"
#include "users/passphrases.h"

inline std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed = 1) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed * 2654435761u + 7;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = static_cast<uint8_t>(x);
  }
  return bytes;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  WriteBufferToFile(path, bytes.data(), bytes.size());
}

inline std::optional<std::vector<uint8_t>> ReadBytes(const std::string& path) { return ReadFileToBuffer(path); }

class BLOBStoreTest : public RowStoreTest {
 protected:
  void SetUp() override {
    RowStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ServerSettings& settings = GetServerSettings();
    settings.homeDir = db_->Home();
    settings.cacheDir = db_->Home() + "cache/";
    SetRC5Paths(db_->Home());
    ASSERT_EQ(EnsureBLOBSQLTableExists(), 0) << GetLastMessage();
    ASSERT_EQ(EnsureRetentionRuleTableExists(), 0) << GetLastMessage();
  }
  void TearDown() override {
    ClearRC5PassPhrases();
    FreeBLOBMimeArray();
    ResetServerSettings();
    RowStoreTest::TearDown();
  }

  std::string Home(const std::string& name) const { return db_->Home() + name; }

  // Puts the bytes in as a BLOB at the level (key for level 1 as given); the handle.
  BLOBHandle Put(const std::vector<uint8_t>& bytes, uint32_t level, uint32_t type = 2, uint32_t key = 0x1234567) {
    const std::string path = Home("in.bin");
    WriteBytes(path, bytes);
    const BLOBHandle handle = AddBLOBFromFile(path.c_str(), 0, 1, type, 1, level, key, "");
    std::filesystem::remove(path);
    return handle;
  }

  // The BLOB's bytes, or nullopt when it cannot be retrieved (no file is then left).
  // Retrieved into memory as well, which must give the same bytes or refuse the same.
  std::optional<std::vector<uint8_t>> Get(BLOBHandle handle, BLOBEntry* entry = nullptr) {
    std::string memory;
    const BLOBRetrieved inMemory = RetrieveBLOBToMemory(handle, Home(""), memory);
    const std::string path = Home("out.bin");
    std::filesystem::remove(path);
    if (RetrieveBLOBEntry(handle, path.c_str(), entry) != 0) {
      EXPECT_FALSE(std::filesystem::exists(path)) << "a refused BLOB left its file";
      EXPECT_NE(inMemory, BLOBRetrieved::Done) << "retrieved into memory all the same";
      EXPECT_TRUE(memory.empty());
      return std::nullopt;
    }
    std::optional<std::vector<uint8_t>> bytes = ReadBytes(path);
    EXPECT_EQ(inMemory, BLOBRetrieved::Done);
    EXPECT_TRUE(bytes && memory == std::string(bytes->begin(), bytes->end())) << "retrieved into memory otherwise";
    return bytes;
  }

  // Makes a pass-phrase key as a first start with an initialisation file does.
  void UnlockRC5(const char* phrase = "correct horse") {
    if (!std::filesystem::exists(Home("checkfile.rc5"))) WriteBytes(Home("init.rc5"), {});
    const int32_t code = EnterRC5PassPhrase(phrase, 1);
    ASSERT_TRUE(code == PassPhraseInitialised || code == PassPhraseVerified) << code;
  }
};
