// Reordering the document list.
#include <strings.h>

#include <string>
#include <string_view>
#include <vector>

#include "docstore/archive_lock.h"
#include "docstore/builtin_tables.h"
#include "docstore/definitions_file.h"
#include "docstore/document_list.h"
#include "docstore/document_ops.h"
#include "foundation/log.h"

namespace {

// The names of the text, one per line, up to the first empty line.
std::vector<std::string> ListedNames(const std::string& text) {
  // Each line runs to the next LF or the text's end, with one trailing CR dropped. For
  // "A\r\nB\n\nC" the names are A and B, because the empty line ends the list before C; an empty
  // text gives no names.
  std::vector<std::string> names;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    names.emplace_back(line);
    start = end + 1;
  }
  return names;
}

}  // namespace

// Positions come from a single counter, `next`. For a list [_X, B, _LINKS, C] and the text "C",
// _LINKS gets 0, _X 1, C 2 and B 3. Nothing is installed or written until every name and every
// child's parent has been checked, so the early returns leave the list untouched.
int ReorderDocuments(const std::string& text) {
  if (!IsArchiveLocked()) {
    LogMessage(1, "ReorderDocuments:Archive not locked");
    return ReorderNotLocked;
  }
  const DocumentList& list = GetDocumentList();
  const int count = GetNumDocuments();
  // The new position of each document, -1 while unassigned.
  std::vector<int> moved(static_cast<size_t>(count), -1);
  int next = 0;
  const int links = FindDocumentIndex(kLinksDocument);
  if (links < 0) {
    LogMessage(0, "ReorderDocuments:Unable to find document _LINKS");
    return ReorderUnknownDocument;
  }
  moved[static_cast<size_t>(links)] = next++;
  // _LINKS already has its position and is skipped by the check on moved.
  for (int i = 0; i < count; ++i) {
    if (list.documents[static_cast<size_t>(i)].name[0] == '_' && moved[static_cast<size_t>(i)] < 0)
      moved[static_cast<size_t>(i)] = next++;
  }
  for (const std::string& name : ListedNames(text)) {
    const int position = FindDocumentIndex(name.c_str());
    if (position < 0) {
      LogMessage(0, "ReorderDocuments:Unable to find document >%s<", name.c_str());
      return ReorderUnknownDocument;
    }
    if (moved[static_cast<size_t>(position)] >= 0) {
      LogMessage(0, "ReorderDocuments:Document >%s< already assigned a new position", name.c_str());
      return ReorderAssignedTwice;
    }
    moved[static_cast<size_t>(position)] = next++;
  }
  for (int& position : moved) {
    if (position < 0) position = next++;
  }

  DocumentList reordered;
  reordered.present = true;
  reordered.documents.resize(static_cast<size_t>(count));
  reordered.extensions.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    DocumentDefinition d = list.documents[static_cast<size_t>(i)];
    // A child's parent is stored in its flags as a list position, so it is rewritten to the
    // parent's new position; a parent position at or past the count is refused.
    if (d.flags & DocFlagChild) {
      const int parent = GetParentTableIndex(d.flags);
      if (parent >= count) {
        LogMessage(0, "ReorderTables:Table %s marked as child but cannot find parent", d.name);
        return ReorderChildWithoutParent;
      }
      d.flags = WithParentTableIndex(d.flags, moved[static_cast<size_t>(parent)]);
    }
    const size_t to = static_cast<size_t>(moved[static_cast<size_t>(i)]);
    reordered.documents[to] = std::move(d);
    reordered.extensions[to] = list.extensions[static_cast<size_t>(i)];
  }
  // The old list is copied before the new one is installed, because `list` refers to the installed
  // list. The copy goes to WriteDefinitionChange along with the write.
  DocumentList before = list;
  InstallDocumentList(std::move(reordered));
  return WriteDefinitionChange(std::move(before));
}
