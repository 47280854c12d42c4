// A list of integers bound as one text ("[3,5,8]", as the dialect's InIntegerList and
// RowsInIntegerList take it), read by SQLite as the rows of a table-valued function:
//
//   SELECT value FROM rowdb_integers(:list)
//
// one row per integer, in the list's order. SQLite's json_each does the same but builds
// a tree of the whole JSON text and reads each number back from its digits as it is
// asked for; a list of identifiers runs to hundreds of thousands, and this reads the
// digits once into integers and then walks them.
#pragma once

#include <sqlite3.h>

// Makes rowdb_integers known to the connection; SQLITE_OK or SQLite's error.
int RegisterSQLiteIntegerList(sqlite3* db);
