#include "blobs/faxmailpages.h"

#include "foundation/log.h"

// Until the page conversion is in: every conversion fails.
std::optional<std::vector<std::string>> ConvertBLOBForJob(BLOBHandle handle, JobPageForm, int, const std::string&) {
  LogMessage(0, "BLOB %08x cannot be converted to pages yet", handle);
  return std::nullopt;
}
