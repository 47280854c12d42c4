// The settings-store file reader over any store file and journal (the input is a u32
// length n, n bytes of store file and the rest its journal, none when empty), opened
// plain and scrambled: every key is enumerated down the tree and its values read, and a
// value is set and read back; nothing outlives the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "foundation/byteorder.h"
#include "fuzz_files.h"
#include "settingsstore/registryblock.h"
#include "settingsstore/registryfile.h"

namespace {

void Enumerate(RegistryStore* store, const std::string& path, int depth, int& visited)
{
    std::vector<uint8_t> block;
    int32_t count = 0;
    if (RegEnumKey(store, path, &block, &count) != 0) return;
    for (int32_t n = 0; n < count && visited < 256; ++n, ++visited) {
        std::span<const uint8_t> data;
        const std::optional<RegistryRecord> record = RegistryBlockRecord(block, n, &data);
        if (!record) break;
        const std::string child = (path.empty() ? "" : path + ".") + std::string(RegistryRecordName(*record));
        uint32_t word = 0;
        RegGetDWORD(store, child, &word);
        char text[64];
        uint32_t size = sizeof text;
        RegGetString(store, child, text, &size);
        size = sizeof text;
        RegGetBinary(store, child, text, &size);
        if (depth < 8) Enumerate(store, child, depth + 1, visited);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    const size_t split = std::min<size_t>(GetU32LE(data), size - 4);
    const std::string path = WriteFuzzFile("corvane.reg", data + 4, split);
    SetRegistryCaps(1u << 20, 2000);
    for (uint32_t seed : {0u, 12345u}) {
        if (size - 4 - split > 0)
            WriteFuzzFile(RegistryJournalPath(path).substr(FuzzDirectory().size()), data + 4 + split, size - 4 - split);
        int error = 0;
        std::unique_ptr<RegistryStore> store = RegOpenFile(path, seed, 0, &error);
        if (!store) continue;
        int visited = 0;
        Enumerate(store.get(), "", 0, visited);
        if (RegSetString(store.get(), "SYSTEM.Fuzz.Text", "value") == 0) {
            char text[16];
            uint32_t length = sizeof text;
            RegGetString(store.get(), "SYSTEM.Fuzz.Text", text, &length);
        }
        RegCloseFile(std::move(store));
    }
    ClearFuzzDirectory();
    return 0;
}
