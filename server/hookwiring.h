// The calls that go up. The document store, the row store's BLOB table and the deposit
// road call the subsystems above them through hooks (docstore/row_hooks.h says what each
// row change sets off), and every one of them is filled in here, once, as the server
// starts.
#pragma once

#include <string>
#include <vector>

// Fills every hook: the row store and its schema match, the access levels, the full-text
// queue, the tag-server client, the audit records, the failed-entry store and the page
// cache's purge of deleted BLOBs.
void WireArchiveHooks();

// The hooks the server cannot run without that are unset, by name; empty once
// WireArchiveHooks filled them all.
std::vector<std::string> UnwiredArchiveHooks();
