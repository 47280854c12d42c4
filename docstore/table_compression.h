// Moving the rows of the older archives' table data files into the row store.
//
// CompressTables walks the document list: every live row of a document's table data file
// is stored in the document's row-store table and the file is removed; deleted and
// marked rows are dropped. A document without a data file is passed over (nothing is
// created).
//
// A document with a full-text field takes its index along (fulltext/movedrows.h), in
// step with the commit: the index's chains follow each row from the position the file
// gave it to its new row identifier (so every word finds the row after the move, wherever
// its text is stored), the file's other positions leave the index, and what the index
// cannot know is queued for the indexer. A move undone leaves the index as it was and no
// queue entry; one killed after its commit is settled by the next run.
//
// The rows of one file are stored as one transaction together with a record of the file
// (its stamp: device, inode, size and modification time), and the file is removed only
// after that commit; the record goes once the file is gone. So a run killed at any moment
// and run again stores every live row exactly once: before the commit nothing of the file
// is stored and the rerun moves it whole; after the commit the record names the file and
// the rerun only removes it.
#pragma once

// 0 once every document's data file is moved; else the code of the first failure (the
// run stops there, the file stays and nothing of it is stored):
//   -2  a data file that cannot be opened as its document's, or a record that cannot be read
//   -5  a read error in a data file
//   -8  the row store refused the rows or their transaction
//   -10 the moved file cannot be removed
//   -11 the document's full-text index cannot be locked, the moved rows cannot be kept for
//       it (the rows stay in the file), or it could not follow the rows once they were
//       committed (the file stays; the next run settles the move)
int CompressTables();
