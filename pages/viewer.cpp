/*
 * Runs an outside viewer program to convert a source file into output files of a requested viewer
 * type, then gives the outputs their final names. SetViewerDir and SetViewerParams fill the
 * file-wide viewer settings that every later call reads, and Glimmet refuses to run until a
 * directory is set. Glimmet looks up the type's row, removes outputs an earlier run left, runs the
 * one-line script from BuildGlimmetCommand in the source's directory under the settings' timeout,
 * and then moves or checks what the viewer wrote.
 */
#include "pages/viewer.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/replacefile.h"
#include "foundation/serversettings.h"
#include "pages/pagenames.h"
#include "platform/process/outsideprogram.h"

namespace {

constexpr size_t kViewerDirMax = 1023;
constexpr size_t kViewerParamsMax = 255;
constexpr const char* kViewerProgram = "bin/corvane-viewer";
constexpr const char* kRotateNext = "| ROTATE NEXT ";

struct ViewerSettings {
  std::string directory;
  std::string params;
};
ViewerSettings viewer;

struct ViewerType {
  int type;
  const char* format;
  const char* pages;      // "ALL": one file per page; "ALL1": one file
  const char* extension;  // given to the viewer
  const char* final;      // ALL: the page files' extension; ALL1 (type 7 only): the file's
};
// ALL rows have the viewer write numbered files that MovePages renames to final; ALL1 rows write
// one file named with extension, renamed to final only where that is set (type 7, from xx to txt).
constexpr ViewerType kViewerTypes[] = {
    {2, "TF_G4", "ALL", "xx", kTIFExtension},
    {3, "PCX", "ALL", "xx", kPCXExtension},
    {6, "TF3_192", "ALL", "xx", kTIFExtension},
    {7, "TEXT", "ALL1", "xx", "txt"},
    {8, "TF_G4", "ALL1", kTIFExtension, nullptr},
    {9, "TF3_192", "ALL1", kTIFExtension, nullptr},
    {10, "PDF", "ALL1", kPDFExtension, nullptr},
};

const ViewerType* FindViewerType(int type) {
  for (const ViewerType& row : kViewerTypes)
    if (row.type == type) return &row;
  return nullptr;
}

bool OnePerPage(const ViewerType& row) { return std::strcmp(row.pages, "ALL") == 0; }

// A path inside the viewer script: double-quoted, a quote in it doubled.
std::string Quoted(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    // Example: a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

bool Readable(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

// The files an earlier run may have left under the base: numbered pages (as the viewer
// writes them and under their final names) and the single output.
void RemoveEarlierOutputs(const ViewerType& row, const std::string& base) {
  if (OnePerPage(row)) {
    // The sweep stops at the first page number with neither name present, so files past a gap in
    // the numbering stay.
    for (int page = 1;; ++page) {
      const std::string written = NumberedFileName(base, page), moved = NumberedFileName(base, page, row.final);
      const bool any = FileExists(written) || FileExists(moved);
      if (!any) break;
      unlink(written.c_str());
      unlink(moved.c_str());
    }
  } else {
    unlink((base + "." + row.extension).c_str());
    if (row.final) unlink((base + "." + row.final).c_str());
  }
}

// Moves the viewer's page files to their final names: the count, or -6.
int MovePages(const ViewerType& row, const std::string& base) {
  int pages = 0;
  for (int page = 1;; ++page) {
    const std::string from = NumberedFileName(base, page), to = NumberedFileName(base, page, row.final);
    if (rename(from.c_str(), to.c_str()) == 0) {
      ++pages;
      continue;
    }
    // Only a missing source file ends the loop normally, giving the count (0 when the viewer wrote
    // none); any other rename failure is an error.
    if (errno == ENOENT && !FileExists(from)) return pages;
    LogMessage(1, "Glimmet: bad rename %s %s", from.c_str(), to.c_str());
    return GlimmetRenameFailed;
  }
}

}  // namespace

int SetViewerDir(const std::string& text) {
  if (text.empty() || text.size() > kViewerDirMax) return GlimmetNoViewerDir;
  // A trailing slash is ensured so ViewerProgramPath can append the program's relative path
  // directly.
  viewer.directory = text.back() == '/' ? text : text + "/";
  return 0;
}

int SetViewerParams(const std::string& text) {
  if (text.size() > kViewerParamsMax) return GlimmetBadParams;
  viewer.params = text;
  return 0;
}

std::string ViewerProgramPath() { return viewer.directory.empty() ? "" : viewer.directory + kViewerProgram; }

std::string StripFileExtension(const std::string& source) {
  const size_t dot = source.rfind('.');
  const size_t slash = source.rfind('/');
  // A dot before the last slash belongs to a directory name, so "a.d/name" is returned whole while
  // "a.d/name.pdf" becomes "a.d/name".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return source;
  return source.substr(0, dot);
}

std::optional<std::vector<std::string>> BuildGlimmetCommand(const std::string& source, const std::string& base,
                                                            int viewerType, int rotate) {
  const ViewerType* row = FindViewerType(viewerType);
  if (!row) return std::nullopt;
  std::string script = "LDOC " + Quoted(source) + " " + (rotate ? kRotateNext : "") + " " + viewer.params +
                       " |SAVE " + row->format + " " + row->pages + " " + Quoted(base + "." + row->extension);
  return std::vector<std::string>{ViewerProgramPath(), "-c", std::move(script)};
}

int Glimmet(const std::string& name, const std::string& directory, int viewerType, int rotate) {
  if (viewer.directory.empty()) return GlimmetNoViewerDir;
  const ViewerType* row = FindViewerType(viewerType);
  if (!row) return GlimmetUnknownViewerType;
  const std::string source = JoinPath(directory, name);
  // A source split into page files is accepted as well: only its page 1 file has to be readable.
  if (!Readable(source) && !Readable(NumberedFileName(source, 1))) {
    LogMessage(0, "Glimmet: cannot read source file: '%s'", source.c_str());
    return GlimmetCannotReadSource;
  }
  const std::string base = StripFileExtension(source);
  // Removed before the run so that MovePages and the FileExists check below see only files this
  // run wrote.
  RemoveEarlierOutputs(*row, base);

  OutsideProgram program;
  // The type was checked above, so the optional holds a value here.
  program.arguments = *BuildGlimmetCommand(source, base, viewerType, rotate);
  program.workingDirectory = directory;
  program.timeout = std::chrono::seconds(GetServerSettings().toolTimeout);
  program.captureLimit = 4096;
  const ProgramResult result = RunOutsideProgram(program);
  if (!result.Succeeded()) {
    // Only the first line of the captured error output goes into the log.
    std::string said = result.errorOutput.substr(0, result.errorOutput.find('\n'));
    LogMessage(0, "Glimmet: conversion failed to execute: %s%s%s", DescribeProgramResult(result, program).c_str(),
               said.empty() ? "" : ": ", said.c_str());
    return GlimmetViewerFailed;
  }
  // ALL types return their page count; ALL1 types return 1 below.
  if (OnePerPage(*row)) return MovePages(*row, base);
  const std::string written = base + "." + row->extension;
  if (!FileExists(written)) {
    LogMessage(0, "Glimmet: the viewer wrote no %s", written.c_str());
    return GlimmetViewerFailed;
  }
  if (row->final) {
    const std::string moved = base + "." + row->final;
    if (rename(written.c_str(), moved.c_str()) != 0) {
      LogMessage(1, "Glimmet: bad rename %s %s", written.c_str(), moved.c_str());
      return GlimmetRenameFailed;
    }
  }
  return 1;
}

int GlimmetBLOB(BLOBHandle handle, const std::string& directory, int viewerType, int rotate) {
  char name[16];
  // The name has no extension, so StripFileExtension leaves the source path as it is and that path
  // is also the base of the outputs.
  std::snprintf(name, sizeof name, "%08x", handle);
  return Glimmet(name, directory, viewerType, rotate);
}
