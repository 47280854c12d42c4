// Tags through the outside forms tool (setting MUXLEY): a document's tags are rewritten
// by the tool before they are stored (transformation, possibly into several documents),
// checked by it (validation), or prepared for faxing, e-mailing, printing and look-ups.
//
// The server and the tool talk only through files in the home directory. For each run
// the server makes three new private files named after the run and the server's port,
// "<home><run>.<port>.<unique>.spl", ".tag" and ".log": it writes the spool file, runs
// the tool through the one process runner (an argument vector, never a shell, at most
// TOOLTIMEOUT seconds), and reads the result file the tool wrote. The three files are
// removed when the run ends, whatever its outcome, unless DEBUG bit 0 keeps them.
//
// Spool file: "TABLE:<document>\n", "TAG:<result file>\n", "TRANSFORM:<kind name>\n",
// "BLOB:<handle>\n", a form feed, the tag text, then "\fThe end\n".
// Command lines: "<tool> -z1 -s -l <log> <definition file> <spool>" for a
// transformation, "<tool> -s -l <log> <definition file> <spool>" for a validation. A
// validation result begins "VALID:" followed by '1' (valid) or '0' and the tool's report.
//
// The run name is the document's name as its definition spells it (the caller's spelling
// for a document the archive does not have), and it must be letters, digits, '_' and '-'
// only, shorter than 128 characters, so that no text from a client names a path outside
// the home directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "docstore/definition_records.h"

// What a run is for; its name goes into the spool file.
enum TransformKind : int32_t {
  TransformUnknown = 0,
  TransformAddDocument = 1,
  TransformFax = 2,
  TransformEmail = 3,
  TransformPrint = 4,
  TransformLookup = 5,
  TransformValidate = 6,
  TransformMultiPrint = 7,
  TransformFEAddDocument = 8,
  TransformFELookup = 9,
};

// The kind's name ("AddDocument"...), nullptr for a value outside 0-9.
const char* TransformKindName(int32_t kind);

// Whether a name may name a run's files: 1 to 127 letters, digits, '_' and '-'.
bool IsValidRunName(std::string_view name);

// Rewrites a document's tags through the forms tool: the tool's result text (possibly
// empty), or nullopt (logged) when the kind is outside 0-9, the tool is not configured,
// no definition file is found, the run files cannot be made, or the tool cannot be
// started, fails, is killed at its time-out or leaves a result that cannot be read.
// The deposit kinds (AddDocument, FEAddDocument) get their tags back unchanged when no
// transformation applies: no tool configured, no definition file, or a name that cannot
// name a run (such a name is no document of the archive).
//
// Definition file: "<home>ALL.print.def" for Print (when it exists) and MultiPrint
// (required), "<home>ALL.fax.def" for Fax and "<home>ALL.mail.def" for Email when they
// exist; otherwise "<home><run>.def".
std::optional<std::string> TransformTagData(const char* documentName, std::string tags, int32_t kind,
                                            uint32_t blobHandle);

// Whether a deposit's tags for the document go through the forms tool: a tool is
// configured, the name can name a run, and "<home><run>.def" exists. When none of that
// holds, TransformTagData gives a deposit its tags back unchanged.
bool DepositTransformationApplies(const char* documentName);

// The whole validation of a document's tags: ValidateTags, then for documents flagged
// VerifyWithDef the tool's verdict with "<home><document>.validate.def". 1 valid, 0
// invalid (the report says why: the validation report, the tool's report of at most 9998
// bytes, or a "VALID:0:Muxley required to verify..." line when the tool could not give
// one), -1 for a missing definition.
int VerifyTagData(const DocumentDefinition* definition, std::string_view tags, std::string& report);
