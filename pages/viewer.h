// The outside viewer wrapper. Page conversion (TIFF, JPEG, PNG, PCX and text sources into
// TIFF pages, PCX pages, one multi-page TIFF, text or PDF) is done by the outside viewer
// program bin/corvane-viewer under the viewer directory (setting SVIEWDIR). Glimmet runs it
// through the process runner (an argument vector, no shell, TOOLTIMEOUT) with one viewer
// script that loads the source and saves it in the wanted form, then moves the page files
// it wrote to the names the page requests expect.
//
// The script, one argument after "-c":
//   LDOC "<source>" [| ROTATE NEXT] <SVPARAMS> |SAVE <format> <pages> "<base>.<extension>"
// Paths are double-quoted (a quote inside one doubled); they are paths the server made,
// never a client's text. With the page word ALL the viewer writes one file per page,
// "<base>.NNN" from 001; with ALL1 one file, "<base>.<extension>".
//
// Viewer types:
//   2  TF_G4   ALL   pages "<base>.NNN.TIF" (Group 4 TIFF)
//   3  PCX     ALL   pages "<base>.NNN.PCX"
//   6  TF3_192 ALL   pages "<base>.NNN.TIF" (Group 3 fax TIFF, 1728 dots, 204 x 196 dpi)
//   7  TEXT    ALL1  "<base>.txt"
//   8  TF_G4   ALL1  "<base>.TIF" (one multi-page Group 4 TIFF)
//   9  TF3_192 ALL1  "<base>.TIF" (one multi-page fax TIFF)
//   10 PDF     ALL1  "<base>.PDF"
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "blobs/blobtypes.h"

// Results of Glimmet besides a page count or 1.
enum GlimmetResult : int {
  GlimmetCannotReadSource = -1,
  GlimmetNoViewerDir = -3,
  GlimmetUnknownViewerType = -4,
  GlimmetViewerFailed = -5,   // the viewer ended with a non-zero status, or wrote nothing
  GlimmetRenameFailed = -6,
  GlimmetBadParams = -7,      // SetViewerParams only
};

// The viewer directory ("/" added when missing): 0, or -3 for an empty text or one longer
// than 1023 characters (the directory is then left as it was).
int SetViewerDir(const std::string& text);
// The viewer options put into every load command: 0, or -7 for 256 characters or more
// (the options are then left as they were).
int SetViewerParams(const std::string& text);
// The viewer program: bin/corvane-viewer under the viewer directory ("" when none is set).
std::string ViewerProgramPath();

// The path cut at its last '.' when that dot comes after the last '/'.
std::string StripFileExtension(const std::string& source);

// The viewer's argument vector for a viewer type: the program, "-c" and the script;
// nullopt for a viewer type not in the table above.
std::optional<std::vector<std::string>> BuildGlimmetCommand(const std::string& source, const std::string& base,
                                                            int viewerType, int rotate);

// Converts the file name in directory: for viewer types 2, 3 and 6 the number of page
// files moved to their final names (0 when the viewer wrote none), for the others 1, or
// a GlimmetResult. A source present only as "<name>.001" (the numbered files of a
// multi-file source) is given to the viewer under the plain name. Page files left by an
// earlier run under the same base are removed first, so they are never counted.
int Glimmet(const std::string& name, const std::string& directory, int viewerType, int rotate);
// Glimmet on the BLOB's file "%08x" in directory.
int GlimmetBLOB(BLOBHandle handle, const std::string& directory, int viewerType, int rotate);
