// The master BLOB file reader over any BLOB.dat in the home directory: its layout and
// records are read, handles are found and looked up, the file is sorted and a record
// cleared; nothing outlives the input.
#include <fcntl.h>

#include <cstddef>
#include <cstdint>

#include "blobs/masterblobdat.h"
#include "foundation/files.h"
#include "foundation/serversettings.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ServerSettings& settings = GetServerSettings();
    settings.homeDir = FuzzDirectory();
    settings.masterBlobFile = FuzzDirectory() + "BLOB.dat";
    ResetBLOBDatState();
    const std::string path = WriteFuzzFile("BLOB.dat", data, size);
    BLOBHandle first = 0;
    {
        UniqueFd fd = OpenRegularFile(path, O_RDONLY);
        BLOBDatLayout layout;
        if (fd.Valid() && ReadBLOBDatLayout(fd.Get(), &layout) > 0) {
            int64_t visited = 0;
            ForEachBLOBDatRecord(fd.Get(), layout, [&](int64_t, const BLOBEntry& entry) {
                if (visited == 0) first = entry.handle;
                return ++visited < 4096;
            });
            int version = 0;
            FindBLOBDatEntry(fd.Get(), first, &version);
            FindBLOBDatEntry(fd.Get(), 0x7FFFFFFF, &version);
        }
    }
    IsBLOBDatSorted();
    IsBLOBHived(first);
    EnsureMasterBLOBSorted();
    IsBLOBHived(first);
    if (first != 0) DeleteBLOBDatEntry(first);
    ClearFuzzDirectory();
    return 0;
}
