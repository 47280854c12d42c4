// What one conversion may still make: page files and their bytes, from the settings
// MAXPAGES and MAXPAGEBYTES. Every step that writes page files (the fax converter, the
// TIFF page copier, the viewer, entries retrieved as pages, copies) takes what it wrote
// from the budget, and refuses before it writes past it; a conversion that runs out fails
// whole, and its work directory, with everything it wrote, goes.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/serversettings.h"

struct PageBudget {
  int64_t pages = 0;   // page files still allowed
  uint64_t bytes = 0;  // bytes of page files still allowed

  // Takes one page file of the size: false, taking nothing, when that passes either cap.
  bool Take(uint64_t size) {
    if (pages < 1 || size > bytes) return false;
    --pages;
    bytes -= size;
    return true;
  }
  // Whether count more pages may still be made.
  bool Allows(int64_t count) const { return count <= pages; }
};

// The caps of one conversion, from the settings.
inline PageBudget RequestPageBudget() {
  const ServerSettings& settings = GetServerSettings();
  return PageBudget{settings.maxPages, static_cast<uint64_t>(settings.maxPageBytes)};
}

// The failure text of a conversion that ran out of its budget.
inline std::string PageBudgetText() {
  const ServerSettings& settings = GetServerSettings();
  return "more than " + std::to_string(settings.maxPages) + " pages (MAXPAGES) or " +
         std::to_string(settings.maxPageBytes) + " bytes of pages (MAXPAGEBYTES)";
}
