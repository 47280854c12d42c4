// The tables file reader over any tables.ini: a list it takes is written as the
// definitions file and its ini copy, which are read again; nothing outlives the input.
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
    const std::string path = WriteFuzzFile("tables.ini", data, size);
    if (ParseTablesFile(path.c_str()) == 0 && GetNumDocuments() > 0) {
        ForgetDefinitionsStamp();
        ReadDocumentFormatsFromDisk();
        ParseTablesFile((FuzzDirectory() + kTablesIniCopyName).c_str());
    }
    ResetDocumentList();
    ClearFuzzDirectory();
    return 0;
}
