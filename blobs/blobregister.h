// Puts the BLOB store into the server at program start: the BLOB request series in the
// server's request table, the archive start's BLOB steps (sortedness check, mime file,
// BLOB table, the table at initialisation) and the BLOB-slot server's connection.
#pragma once

void RegisterBLOBStore();
