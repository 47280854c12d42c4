// The fax file reader over any file: its pages become TIFF files, which the TIFF reader
// then reads back whole; nothing outlives the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_files.h"
#include "pages/faxtotiff.h"
#include "pages/pagenames.h"
#include "pages/tiffpages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input = WriteFuzzFile("in.fax", data, size);
    const std::string base = FuzzDirectory() + "page";
    int pages = 0;
    ConvertFaxToTIFFPages(input, base, pages);
    for (int page = 1; page <= pages; ++page) {
        TIFFPageBuffer buffer;
        InitTIFFPageBuffer(buffer);
        // A page the converter wrote is one whole TIFF page.
        if (OpenTIFFFile(buffer, NumberedFileName(base, page, kTIFExtension)) != 1 || ReadTIFFPage(buffer) != 1 || ReadTIFFPage(buffer) != 0) {
            std::fprintf(stderr, "page %d of the fax is no single TIFF page: %s\n", page, buffer.error.c_str());
            __builtin_trap();
        }
        DestroyTIFFPageBuffer(buffer);
    }
    ClearFuzzDirectory();
    return 0;
}
