// The filter list of a user: the KEYVALUE entries the user filter map QQQ__FILTER_MAP
// holds for the user's name, which also restrict the user's searches on documents with a
// filter field.
#pragma once

#include <optional>
#include <string>

#include "platform/rowdb/dialect.h"

// The longest filter list, in characters.
inline constexpr size_t kMaxFilterListLength = 99999;

// The filter map's user name in the form every look-up compares it (upper-cased byte by
// byte, as the searches compare texts); the map is indexed by it.
std::string FilterMapUserKey(const RowdbDialect& dialect);

// The user's KEYVALUE texts (the name matched without regard to case), each cut at 4095
// bytes without its trailing blanks, joined by line feeds (an empty value is an entry of
// its own, the first one too); "" for a user without rows.
// Nothing for an empty name, a list that would pass the limit, or a failed query (each
// logged).
std::optional<std::string> GetFilterListOracle(const char* userName);
