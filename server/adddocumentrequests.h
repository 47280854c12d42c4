// Handlers of the add-document and tag-data requests: a client's tag file (the text of
// one or more documents' rows, docstore/tag_list.h) is deposited, transformed through the
// forms tool, or validated. Tag files may be scrambled with a key the client sends (0:
// not scrambled); text sent back is scrambled with the client data key. Rows of the
// archive request table (server/archivetable.cpp).
//
//   3006 IPAddDocument        header value n, n bytes of a BLOB handle in decimal (at most
//                             255), i32 client key (unused); the server sends {2, 1}; then
//                             i32 scrambling key, i32 tag size, the tag bytes. Deposited
//                             with transformation: {2, 0}, or {4, 0} when the deposit
//                             failed or the tag size was 0.
//   3036 IPTransformTagData   header value: the TransformKind; i32 scrambling key, i32 tag
//                             size, the tag bytes, whose first line names the document.
//                             {2, n} and the n bytes of the forms tool's result, or {4, 0}.
//   3052 IPValidateTagData    i32 scrambling key, i32 tag size, the tag bytes, whose first
//                             line names the document. {2, n} and the n bytes of the
//                             report (its NUL not sent), whatever the outcome (a document
//                             deleted while the forms tool validated is reported so);
//                             {4, 0} for a tag size of 0.
//   3061 IPFastAddDocument    i32 header size (unused), i32 scrambling key, i32 BLOB type,
//                             i32 BLOB size, i32 tag size, the BLOB bytes, the tag bytes.
//                             The BLOB (when its size is not 0) is stored and the tags are
//                             deposited with transformation for it: {2, 0}; {4, 0} without
//                             tags (nothing stored); {4, -2} a BLOB and {4, -5} a tag file
//                             larger than the largest request; {4, -3} the BLOB bytes
//                             and {4, -7} the tag bytes did not all arrive; {4, -4} no
//                             temporary file; {4, -6} the BLOB could not be stored or
//                             the deposit failed.
//   3062 IPUniversalAddDocument
//                             i32 version (UniversalAddVersionBits); with its bit 4 i32
//                             page count and i32 document count; with its bit 2 i32
//                             source length (at most 255) and the source; i32 flags
//                             (UniversalAddFlags); i32 scrambling key; with flags bit 2
//                             i32 BLOB count, u32 BLOB type and count x i32 sizes, else
//                             with bit 4 u32 an existing BLOB handle; with bit 8 i32
//                             full-text size, else with bit 16 u32 an existing full-text
//                             handle; with bit 1 i32 tag size; then the BLOBs' bytes, the
//                             full-text bytes and the tag bytes. Several BLOBs need a
//                             container type (the rows name one BLOB). The BLOBs are stored
//                             (as a container when the type's top bit is set), then the
//                             full-text file as a text BLOB, then the tags deposited:
//                             {2, handle the rows refer to} (0 when none), {4, -6} when
//                             the deposit failed. Any other failure is logged and closed
//                             without a reply.
//
// Payloads are checked against the largest request (MAXREQUESTSIZE), all of a request's
// sizes together, before anything is made for them; BLOB bytes go to temporary files, so
// a BLOB is never held whole in memory, and the files go on every path. The whole request
// is read before anything is stored, so a request that breaks off stores nothing. BLOBs
// stored for a deposit that then fails are deleted again, each unless a row names it in a
// BLOB field (an earlier document of the deposit, a failed entry, another client's row);
// the log says which went and which stay.
//
// A request that cannot be read is closed without a reply after its failure is logged
// (3061 answers the payloads that do not arrive, as above).
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/archiverequests.h"

int IPAddDocument(ArchiveCall& call);           // 3006
int IPTransformTagData(ArchiveCall& call);      // 3036
int IPValidateTagData(ArchiveCall& call);       // 3052
int IPFastAddDocument(ArchiveCall& call);       // 3061
int IPUniversalAddDocument(ArchiveCall& call);  // 3062

// Bits of 3062's version word; valid versions are 1 to 14 whose two low bits are 01 or
// 10 (IsUniversalAddVersion).
enum UniversalAddVersionBits : int32_t {
  UniversalAddSource = 2,         // a source text follows; failures become failed entries
  UniversalAddCounts = 4,         // a page count and a document count follow
  UniversalAddUntransformed = 8,  // the tags are deposited without the forms tool
};
bool IsUniversalAddVersion(int32_t version);

// Bits of 3062's flags word.
enum UniversalAddFlags : int32_t {
  UniversalAddTags = 1,
  UniversalAddBLOBs = 2,
  UniversalAddBLOBHandle = 4,       // used only without UniversalAddBLOBs
  UniversalAddFullText = 8,
  UniversalAddFullTextHandle = 16,  // used only without UniversalAddFullText
};

// The longest source text of 3062.
inline constexpr size_t kUniversalSourceMax = 255;

// The type a 3062 BLOB is stored with: the type itself, unless its top bit asks for a
// container; then the first BLOB gets the low 31 bits and the others type 2 (TIF) for
// container type 255, 4 (fax) for 256, 11 (JPG) for 257, else the low 31 bits too.
uint32_t MapUniversalBLOBType(uint32_t type, size_t index);
