// The TIFF reader over any file: every page it reads is written out again, the file is
// split into Group 4 pages, and nothing it does outlives the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_files.h"
#include "pages/tiffpages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input = WriteFuzzFile("in.tif", data, size);
    TIFFPageBuffer buffer;
    InitTIFFPageBuffer(buffer);
    if (OpenTIFFFile(buffer, input) == 1 && CreateTIFFFile(buffer, FuzzDirectory() + "out.tif") == 1) {
        while (ReadTIFFPage(buffer) == 1) {
            FindTIFFEntry(buffer, 259);
            if (HasTIFFPageData(buffer) && AppendTIFFPage(buffer) != 1) break;
        }
    }
    DestroyTIFFPageBuffer(buffer);
    std::string error;
    SplitG4TIFFPages(input, FuzzDirectory() + "page", &error);
    ClearFuzzDirectory();
    return 0;
}
