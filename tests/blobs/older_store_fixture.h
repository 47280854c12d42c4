// An older on-disk BLOB store in a private home directory, built with the store's own
// writers: plain BLOBs and containers added as new BLOBs, and a look at its files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "blobs/blobdirectories.h"
#include "blobs/blobvalfile.h"
#include "blobs/masterblobdat.h"
#include "blobs/storedblobs.h"
#include "foundation/byteorder.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/serversettings.h"
#include "tests/blobs/blob_fixture.h"

inline std::vector<uint8_t> ContainerFileBytes(const std::vector<uint32_t>& entries, uint32_t count) {
  std::vector<uint8_t> bytes(8 + 4 * entries.size());
  PutU32LE(bytes.data(), 1);
  PutU32LE(bytes.data() + 4, count);
  for (size_t i = 0; i < entries.size(); ++i) PutU32LE(bytes.data() + 8 + 4 * i, entries[i]);
  return bytes;
}

class OlderStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-olderstore-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = std::string(pattern) + "/";
    ServerSettings& settings = GetServerSettings();
    settings.homeDir = home_;
    settings.cacheDir = home_ + "cache/";
    ASSERT_EQ(CreateBLOBValFile(), 0);
  }
  void TearDown() override {
    ResetServerSettings();
    ResetBLOBDatState();
    ResetLogState();
    std::filesystem::remove_all(home_);
  }

  std::string Home(const std::string& name = "") const { return home_ + name; }

  // Adds the bytes as a new BLOB of the older store; its handle.
  BLOBHandle Add(const std::vector<uint8_t>& bytes, uint32_t level = 0, uint32_t type = 2, uint32_t key = 0x2468ace) {
    WriteBytes(Home("in.bin"), bytes);
    const BLOBHandle handle = AddV2BLOBEntry(Home("in.bin").c_str(), 0, 1, type, 1, level, key);
    std::filesystem::remove(Home("in.bin"));
    return handle;
  }
  // A container of the entries (the count word as given, else their number).
  BLOBHandle AddContainer(const std::vector<uint32_t>& entries, std::optional<uint32_t> count = std::nullopt) {
    return Add(ContainerFileBytes(entries, count.value_or(static_cast<uint32_t>(entries.size()))), 0,
               kBLOBContainerBit | 2);
  }
  // The handle the next add will get.
  BLOBHandle NextHandle() {
    const std::optional<std::vector<uint8_t>> counter = ReadBytes(Home("BLOB.val"));
    return counter && counter->size() == 4 ? GetU32LE(counter->data()) + 1 : 0;
  }
  bool HasFiles(BLOBHandle handle) const {
    return std::filesystem::exists(HomeBLOBDataPath(handle)) && std::filesystem::exists(HomeBLOBInfoPath(handle));
  }

  std::string home_;
};
