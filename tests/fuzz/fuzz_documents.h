// The document the file-reader targets read their inputs as: DOC in the scratch
// directory (as the home directory), with a field of each kind a reader treats apart,
// every one indexed, and a row store that takes every row it is given.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "docstore/definition_records.h"
#include "docstore/document_list.h"
#include "docstore/row_hooks.h"
#include "fuzz_files.h"

namespace fuzz_documents {

struct Shape {
    const char* name;
    int32_t type;
    int32_t size;
    int32_t maxLen;
};

inline DocumentDefinition Make()
{
    const Shape shapes[] = {
        {"NUMBER", FieldTypeInt32, 4, 0},      {"NAME", FieldTypeString, 22, 20}, {"PRICE", FieldTypeFloatingPoint, 8, 0},
        {"ISSUED", FieldTypeDate, 4, 0},       {"AMOUNT", FieldTypeCurrency, 4, 0}, {"NOTE", FieldTypeUTF8, 42, 40},
        {"BLOB", FieldTypeBLOB, 4, 0},
    };
    DocumentDefinition d;
    std::strcpy(d.name, "DOC");
    const std::string dataFile = FuzzDirectory() + "DOC.dat";
    std::strncpy(d.dataFile, dataFile.c_str(), sizeof d.dataFile - 1);
    int32_t offset = 0;
    for (const Shape& shape : shapes) {
        FieldDefinition f;
        std::strcpy(f.name, shape.name);
        f.type = shape.type;
        f.size = shape.size;
        f.maxLen = shape.maxLen;
        f.offset = offset;
        f.indexed = 1;
        f.indexKeyLen = shape.size;
        offset += shape.size;
        d.fields.push_back(f);
    }
    d.numFields = static_cast<int32_t>(d.fields.size());
    d.rowSize = offset + 4;
    return d;
}

// Installs DOC as the only document, with the scratch directory as the home directory
// and a row store that stores nothing: once per process.
inline void Install()
{
    static bool installed = false;
    if (installed) return;
    installed = true;
    SetArchiveHomeDir(FuzzDirectory());
    DocumentList list;
    list.present = true;
    list.documents.push_back(Make());
    list.extensions.emplace_back();
    list.extensions.back().fields.resize(list.documents.back().fields.size());
    InstallDocumentList(std::move(list));
    RowStoreHooks store;
    store.addRow = [](const DocumentDefinition*, const uint8_t*, uint32_t* rowId) {
        *rowId = 1;
        return 0;
    };
    store.addRows = [](const DocumentDefinition*, const uint8_t*, size_t) { return 0; };
    store.beginRowBatch = [] { return 0; };
    store.endRowBatch = [](int) { return 0; };
    SetRowStoreHooks(store);
}

}  // namespace fuzz_documents
