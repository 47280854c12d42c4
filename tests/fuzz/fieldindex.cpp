// The field index reader over any index file of one of DOC's fields (the first byte picks
// the field): searched with every operator the index answers, a row added and one deleted,
// over a data file of a few rows; nothing outlives the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "docstore/document_list.h"
#include "docstore/field_index.h"
#include "docstore/search_results.h"
#include "docstore/table_data_file.h"
#include "foundation/byteorder.h"
#include "fuzz_documents.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    fuzz_documents::Install();
    DocumentDefinition* doc = FindDocument("DOC");
    const int field = data[0] % doc->numFields;
    const FieldDefinition& f = doc->fields[static_cast<size_t>(field)];
    // A data file of three rows whose field holds the bytes 1, 2 and 3.
    if (CreateTableDataFile(doc) == 0) {
        TableDataFile file;
        if (OpenTableDataFile(doc, nullptr, TableDataMode::Append, file) == 0) {
            for (uint8_t n = 1; n <= 3; ++n) {
                std::vector<uint8_t> row(static_cast<size_t>(doc->rowSize), 0);
                row[static_cast<size_t>(f.offset)] = n;
                AppendRowToFile(file, row.data());
            }
        }
    }
    const std::string path = GetFieldIndexFileName(*doc, field);
    WriteFuzzFile(path.substr(FuzzDirectory().size()), data + 1, size - 1);
    GetIndexVersion(path);
    std::vector<uint8_t> value(static_cast<size_t>(f.size) * 2, 0);
    value[0] = 2;
    value[static_cast<size_t>(f.size)] = 3;
    for (int32_t op = 0; op <= 11; ++op) {
        SearchResultsPtr set = CreateSearchResults(*doc, 4);
        if (set) SearchFieldIndex(set.get(), *doc, field, op, value, 100);
    }
    const size_t keyLength = static_cast<size_t>(IndexKeyLength(f));
    AddIndexEntry(nullptr, path, value.data(), 7, keyLength, f.type);
    DeleteRowFromFieldIndex(*doc, field, value.data(), 7);
    DeleteRowFromFieldIndex(*doc, field, value.data(), 1);
    ClearFuzzDirectory();
    return 0;
}
