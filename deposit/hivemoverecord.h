// The record of a directory hive's move that has begun to take rows out of the archive:
// the hive directory, the hive mode and the BLOBs that leave with the rows. It is written
// and flushed before the first row leaves the archive and removed once those BLOBs are
// marked hived and their files deleted. A move stopped in between (a killed server)
// leaves it behind, and the move run again into the same directory takes its BLOBs up:
// the rows that follow them still go, and they are still marked and deleted, however
// many of the searched rows had already left.
//
// The file "hivemove.dat" in the home directory, all integers 32-bit little-endian:
// version 1, the hive mode, the directory's length and bytes, the number of BLOBs and
// their handles.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "blobs/blobtypes.h"

struct HiveMoveRecord {
  std::string directory;
  int32_t mode = 1;
  std::vector<BLOBHandle> blobs;
};

// 1 with the record read, 0 when there is none, -1 (logged) when it cannot be read.
int ReadHiveMoveRecord(HiveMoveRecord& record);
// Writes the record in one replacement of the file, flushed: 0, or -1 (logged).
int WriteHiveMoveRecord(const HiveMoveRecord& record);
// Removes the record once the move is whole: 0, or -1 (logged) when it stays.
int RemoveHiveMoveRecord();

// The note of the directory a directory hive writes into, a copy or a move: the file
// "hivedirectory.txt" in the home directory, holding the directory's path and nothing
// else. It is written and flushed before the hive writes anything there, and removed
// when the hive ends, however it ends. A hive killed in between (while it copies its
// BLOBs, before a move has its record) leaves it behind, and the next start removes the
// half-written files below the directory it names, wherever that lies.
// 1 with the directory read, 0 when there is none, -1 (logged) when it cannot be read.
int ReadHiveDirectoryNote(std::string& directory);
// 0, or -1 (logged).
int WriteHiveDirectoryNote(const std::string& directory);
// 0, or -1 (logged) when it stays.
int RemoveHiveDirectoryNote();
