// The directory hive: moving a part of an older archive into another home directory.
// An administrator builds the hive from searches (CreateHive, AddSearchToHive), reads
// its counters (GetHiveStatus), performs it into a directory (PerformHive) and ends it
// (EndHive). There is one hive at a time, process-wide.
//
// The hive works on the older file stores: the documents' table data files and the
// on-disk BLOB store (master BLOB.dat and the BLOB directory tree). A search names its
// document and conditions; the hive takes from the document's data file the live rows
// that meet those conditions, identified by their positions there (rows of the row store
// move by the database hive), found through a field's index file where one answers. The
// hive's BLOBs are those rows' BLOBs with everything inside their containers.
//
// Performing writes the hive directory as an older archive home: BLOB.dat and the BLOB
// files, the users and access levels, the definitions, and "<document>.dat" for every
// document that gives rows. Rows are copied into the hive and made durable before any
// row leaves the archive. A row copied into the hive stays marked there until its source
// row is deleted (or, with keep, marked and cleared again). A hive performed into a
// directory that holds rows of an earlier hive (marked ones a stopped hive left, live
// ones a copy that kept the archive's rows left) takes an equal row there in place of a
// new copy, each once; so whatever stops a hive, every row ends in the archive, the hive
// or both, and never twice in the hive, and a copy run again copies only what the hive
// lacks. A move records its BLOBs before its first row leaves (hivemoverecord.h): run
// again after a stop at any moment, it still takes the rows that follow those BLOBs and
// still marks them hived and deletes their files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "blobs/blobtree.h"
#include "docstore/definition_records.h"
#include "docstore/search_results.h"

// The hive's searches in the order they were added: each the rows of a data file.
using HiveSearchList = std::vector<SearchResultsPtr>;

// Codes of PerformHive when it cannot begin (or, for the record of a move, go on).
inline constexpr int kHiveDirectoryRefused = -1;
inline constexpr int kHiveDirectoryNotMade = -2;
inline constexpr int kHiveNoHive = -3;
inline constexpr int kHiveMoveUnfinished = -4;
inline constexpr int kHiveMoveRecordUnusable = -5;

// Builds the hive from a registered search, which is released whatever the outcome: the
// number of BLOBs, or -1 no search; -3 the search could not be listed (no conditions to
// read the data file by, or the file cannot be read); -4 no BLOB tree (the document has
// no BLOB field, or a container cannot be read); -5 a hive already exists (left alone).
int CreateHive(SearchResults* search);
// Adds a search (released whatever the outcome): the new BLOB count, or -1 no search or
// no hive; on -3 and -4 (as above) the whole hive ends.
int AddSearchToHive(SearchResults* search);
// The counters: 0, or -1 without a hive (the outputs then 0). Any output may be null.
int GetHiveStatus(int32_t* blobCount, int32_t* hivedCount, int32_t* sizeKB, int32_t* spare1, int32_t* spare2);
// Ends the hive (nothing without one). Also run at program exit.
void EndHive();

// Performs the hive into the directory (mode 1: the searched documents and _ANNOTATIONS;
// other modes: also every document's rows that refer to a hived BLOB). With keep the
// archive keeps its rows and BLOBs; otherwise they leave it once copied, the data files
// left are moved into the row store, and the BLOBs of the older store that left are
// marked hived in its master BLOB.dat and their files deleted. A move is recorded
// (hivemoverecord.h) before its first row leaves the archive, until it is whole: a move
// stopped at any moment and run again into the same directory finishes it. The
// directory is noted (hivemoverecord.h) before anything is written into it, so a hive
// killed there leaves nothing half-written after the next start. 0, or:
//   kHiveDirectoryRefused  no directory, or the home directory itself (compared by
//                          real path)
//   kHiveDirectoryNotMade  the directory cannot be made
//   kHiveNoHive            no hive
//   kHiveMoveUnfinished    a move into another directory was stopped before it
//                          finished (logged: run it again into that directory first)
//   kHiveMoveRecordUnusable  the record of a move, or the note of the hive's
//                          directory, cannot be read or written (logged)
//   c, 20-c, 40-c, 60-c, 80-c, 90-c, 93-c, 100-c, 120-c, 140-c  the failing step's code
//                          c: the hive BLOB.dat, the BLOB files, the home files, the
//                          rows of the searches, the rows deleted from the archive, the
//                          other documents, the marks cleared, the data files moved, the
//                          master BLOB.dat, the BLOB files deleted
int PerformHive(const std::string& directory, int32_t mode, int keep);

// Whether the directory is the archive's home directory, by real path (the parts of the
// path that do not exist yet taken as written).
bool IsHomeDirectory(const std::string& directory);

// Lists a search: the data-file rows of its document that meet its conditions, less the
// rows an earlier listed search of the same document holds, appended to the list. 0, or
// -1 (logged).
int AddSearchToHiveList(HiveSearchList& list, const SearchResults& search);
// Adds the BLOB of every row of the set with every BLOB inside containers. 0, or -1
// (logged; the tree emptied) when the document has no BLOB field or a BLOB cannot be
// followed.
int BuildBLOBTreeFromSearchResults(const SearchResults& search, BLOBTree& tree);

// Copies into the hive directory's data file the rows of the document's data file in the
// archive whose BLOB is in the tree, then deletes (or with mark set, marks) them in the
// archive. 0 (also without a data file); -2 no BLOB field; -3 the data file cannot be
// opened; -4 a read error; -5 a row cannot be copied; -6 a row cannot be deleted or
// marked.
int HiveTagDataByBLOB(const std::string& directory, const BLOBTree& tree, const DocumentDefinition& document,
                      bool erase, bool mark);
// Writes the definitions and the searches' rows into the hive directory, then the
// _ANNOTATIONS rows whose BLOB is in the tree (deleted or marked in the archive). 0; -10
// no list or directory, or a rows buffer; -11 a source row cannot be read; -12 a row
// cannot be copied; -13 no _ANNOTATIONS; -14 - r HiveTagDataByBLOB's r; the definitions
// write's negative code.
int CreateHiveTagFiles(const HiveSearchList& list, const std::string& directory, const BLOBTree& tree,
                       bool erase);
// Deletes (or marks) the searches' rows in the archive's data files: each only while it
// is still the row that was copied. The full-text files stay. 0; -1 no list; -10 a data
// file cannot be opened; -11 a row position outside the file; -12 a row cannot be deleted
// or marked; -13 a row cannot be reached.
int UpdateCurrentTagFiles(const HiveSearchList& list, bool erase);
// With a hive mode other than 1 (modeLessOne other than 0): HiveTagDataByBLOB on every
// document with a BLOB field but _LINKS. 0; -1 no directory; -14 - r.
int HiveOtherDocuments(const std::string& directory, const BLOBTree& tree, int32_t modeLessOne, bool erase);
// Clears the marks of every document's data file but _LINKS in the archive, then of the
// hive's data files: 0 or the first negative result.
int ClearAllDocumentRowMarks(const std::string& directory);
