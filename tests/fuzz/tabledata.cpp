// The table data file reader over any file, read as a data file of its own header and as
// one of DOC: both readers walk it, rows are sought, counted, deleted, marked and the marks
// cleared; nothing outlives the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "docstore/document_list.h"
#include "docstore/table_data_file.h"
#include "fuzz_documents.h"
#include "fuzz_files.h"

namespace {

void Walk(const DocumentDefinition* definition, const char* path)
{
    TableDataFile file;
    if (OpenTableDataFile(definition, path, TableDataMode::Read, file) != 0) return;
    // The row size is the file's own: a row image is made only for a row the file can hold.
    if (file.rowSize <= 0 || static_cast<uint64_t>(file.rowSize) > file.size) return;
    std::vector<uint8_t> row(static_cast<size_t>(file.rowSize));
    int rows = 0;
    while (GetNextRowFromFile(file, row.data()) >= 0 && ++rows < 4096) {
    }
    SeekTableDataRow(file, static_cast<uint32_t>(file.headerSize));
    rows = 0;
    while (GetBufferedNextRowFromFile(file, row.data()) >= 0 && ++rows < 4096) {
    }
    TableDataRowNumber(file, file.size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_documents::Install();
    const DocumentDefinition* doc = FindDocument("DOC");
    const std::string path = WriteFuzzFile("DOC.dat", data, size);
    Walk(nullptr, path.c_str());
    Walk(doc, nullptr);
    int64_t live = 0, other = 0;
    CountTableDataRows(doc, live, other);
    TableDataFile file;
    if (OpenTableDataFile(doc, nullptr, TableDataMode::Update, file) == 0) {
        DeleteNextRowInFile(file, *doc);
        MarkNextRowInFile(file);
        if (size >= 8) SeekTableDataRow(file, static_cast<uint32_t>(data[size - 1]) * 16u + 8192u);
    }
    ClearAllRowMarks(doc);
    ClearFuzzDirectory();
    return 0;
}
