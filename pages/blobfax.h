// Fax of BLOBs through the outside fax tool (requests 4004, 4013 and 4017): the BLOBs
// are retrieved, converted to TIFF pages where needed and joined, and the fax tool is
// given the document, a message file and the client's texts, each as one argument.
// Settings: FAXCMD (the tool of the single-BLOB roads), FAXDIR (the tool directory:
// bin/quillo for a container, bin/quillo.exe for several BLOBs).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "blobs/blobtypes.h"

// The texts of a fax.
struct FaxTexts {
  std::string name;      // the contact's name
  std::string address;   // the fax number
  std::string company;
  std::string subject;
  std::string message;   // the message text
  std::string user;      // the sending user's name ("" : none)
};

// 4004's work once its BLOB was retrieved to document: FAXCMD with "land" and the
// contact's name, subject and number. The tool's exit status, -1 when it could not run
// or FAXCMD is not set.
int FaxBLOBByCommand(const std::string& document, const FaxTexts& texts);
// Faxes one BLOB (a container as its TIFF pages joined): 0 when the fax tool took it,
// else non-zero (logged).
int FaxBLOB(BLOBHandle handle, const FaxTexts& texts, bool landscape);
// Faxes the BLOBs (1 to 1000) as one document of at most 59 pages, with the texts from
// the parameter lines (NAME, ADDRESS, COMPANY, SUBJECT, USERNAME, EXTRAPARAMS): 0, or -1
// with the reason in error.
int FaxMultipleBLOB(const std::vector<BLOBHandle>& handles, const std::string& parameters, const std::string& message,
                    std::string* error);
// The value of the parameter line "KEY:value" (the key without regard to case) of a
// parameter text, up to the line's end; nullopt when no line has it.
std::optional<std::string> ParseFaxParameters(const std::string& text, const std::string& key);

inline constexpr int kMaxFaxPages = 59;          // of a fax of several BLOBs
inline constexpr int kMaxContainerFaxPages = 99;  // of a container's fax
