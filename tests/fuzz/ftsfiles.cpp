// The full-text index readers over any word and chain file: the input is a u32 length n,
// n bytes of word file and the rest chain file. Every word the word file holds is looked
// up and searched (alone and with the next word), the directories are walked and counted,
// rows are marked and the word counts exported; nothing outlives the input.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "foundation/byteorder.h"
#include "fuzz_files.h"
#include "fulltext/ftsread.h"

namespace {

struct Words {
    std::vector<std::string> found;
};

bool Collect(void* context, const std::string& word, int32_t)
{
    std::vector<std::string>& found = static_cast<Words*>(context)->found;
    found.push_back(word);
    return found.size() < 64;
}

bool Visit(void* context, int32_t, const ChainDirectoryEntry& entry)
{
    std::vector<uint32_t> values;
    ReadChainValues(*static_cast<const FTSFile*>(context), entry, values);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    const size_t split = std::min<size_t>(GetU32LE(data), size - 4);
    const std::string base = FuzzDirectory() + "DOC";
    WriteFuzzFile("DOC.fts", data + 4, split);
    WriteFuzzFile("DOC.chn", data + 4 + split, size - 4 - split);
    SetFTSFileNames(base.c_str());

    Words words;
    WalkTTFileWords(std::span<const uint8_t>(data + 4, split), base + ".fts", Collect, &words);
    words.found.push_back("LAZY");
    for (size_t w = 0; w < words.found.size(); ++w) {
        FindStringInTTFile(base + ".fts", words.found[w].c_str());
        std::vector<std::string> search{words.found[w]};
        if (w + 1 < words.found.size()) search.push_back(words.found[w + 1]);
        SearchFTSFiles(search);
    }

    FTSFile chains;
    if (OpenFTSFileForReading(base + ".chn", "fuzz", chains)) {
        GetTotalDirectoryCount(chains);
        ForEachChainEntry(chains, Visit, &chains);
        for (int32_t number : {1, 2, 49999, 50000, 70000}) {
            ChainDirectoryEntry entry;
            uint32_t entryOffset = 0;
            ReadDirectoryHeader(chains, number, entry, entryOffset);
        }
    }
    const std::vector<uint32_t> rows{1, 2, 3, 100, 4096, 65536};
    std::vector<bool> referenced;
    MarkReferencedRows(rows, referenced);
    ExportFTSWordCounts(FuzzDirectory() + "DOC.wc");
    SetFTSFileNames(nullptr);
    ClearFuzzDirectory();
    return 0;
}
