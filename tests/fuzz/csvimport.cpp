// CSV import over any file: its lines become rows of DOC (a field of each kind), with and
// without a header line; the rows go to a row store that keeps nothing.
#include <cstddef>
#include <cstdint>

#include "docstore/csv_import.h"
#include "fuzz_documents.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_documents::Install();
    const std::string path = WriteFuzzFile("in.csv", data, size);
    ImportDocumentFromCSV("DOC", path.c_str(), 0);
    ImportDocumentFromCSV("DOC", path.c_str(), 1);
    ClearFuzzDirectory();
    return 0;
}
