// E-mail of BLOBs through the outside mail tool (requests 4005 and 4016): the BLOBs are
// retrieved or converted into files of the job, and the mail tool is given the
// addresses, the subject, the files to attach and a message file, each as one argument.
// Settings: EMAILCMD (the tool of the single-BLOB road; it must be set for any e-mail),
// EMAILDIR (the tool directory: bin/prawlwick for containers and several BLOBs),
// EMAILMSG (the message file used when a client sends no text), FORCEMULTIPLEEMAIL and
// UsePDFForMultipleEmail.
#pragma once

#include <string>
#include <vector>

#include "blobs/blobtypes.h"
#include "foundation/tempfile.h"

// The message file of an e-mail: the client's text in a file of the job when it is not
// empty, else the EMAILMSG file when set, else "". false (logged) when the text cannot
// be written.
bool EmailMessageFile(const std::string& text, const ScopedTempDirectory& job, std::string* path);

// 4005's road for one BLOB (a container as its pages): 0 when the mail tool took the
// message, -1 otherwise (logged).
int EmailOneBLOB(BLOBHandle handle, const std::string& address, const std::string& subject,
              const std::string& messageFile);
// Mails the BLOBs (each as a file of its kind) in one message: 0 with error "OK", or -1
// with the reason in error.
int EmailBLOBList(const std::string& address, const std::string& subject, const std::string& messageFile,
                  const std::vector<BLOBHandle>& handles, std::string* error);
// Retrieves the BLOB into the job's directory as "%08x.<extension>" and adds its path to
// the list: 1, or -1 when it cannot be retrieved.
int SaveBLOBWithExtension(BLOBHandle handle, const char* extension, const std::string& jobDirectory,
                          std::vector<std::string>& listed);

inline constexpr int kMaxEmailPages = 999;  // of a container's e-mail
