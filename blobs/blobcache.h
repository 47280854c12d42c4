// The BLOB cache directory, which the servers of one home share. What a server writes
// there on its way (an upload received, a BLOB being fetched) lies in files named "CVN..."
// until it is stored or sent; a server that is killed leaves them behind. Each running
// server holds the cache's lock file (".servers.lock") shared for as long as it runs, so a
// server that starts and finds the lock free knows that nobody is writing in the cache:
// what is left there under those names then belongs to servers that ended, and goes.
#pragma once

#include <string>

// Takes this server's part in the cache directory: when no other running server holds it,
// first removes the partial files that ended servers left (each logged). The number
// removed, or -1 (logged) when the lock file cannot be had; a server that shares the cache
// with running servers removes nothing and keeps its part all the same.
int ClaimBLOBCache(const std::string& directory);

// Gives this server's part back (its shut-down).
void ReleaseBLOBCache();
