// The definitions file reader over any _TABLES.DAT in the home directory: a file it
// takes is written back (with its ini copy) and both are read again; nothing outlives the
// input.
#include <cstddef>
#include <cstdint>

#include "docstore/definitions_file.h"
#include "docstore/document_list.h"
#include "docstore/tables_ini.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SetArchiveHomeDir(FuzzDirectory());
    SetTagServerNoticeHook(nullptr);
    SetSchemaMatchHook(nullptr);
    ResetDocumentList();
    WriteFuzzFile(kDefinitionsFileName, data, size);
    ForgetDefinitionsStamp();
    if (ReadDocumentFormatsFromDisk() == 0 && WriteDocumentFormatsToDisk(FuzzDirectory()) == 0) {
        ForgetDefinitionsStamp();
        ReadDocumentFormatsFromDisk();
        ParseTablesFile((FuzzDirectory() + kTablesIniCopyName).c_str());
    }
    ResetDocumentList();
    ClearFuzzDirectory();
    return 0;
}
