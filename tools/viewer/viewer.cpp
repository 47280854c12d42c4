// corvane-viewer: the page converter the archive server runs behind its viewer wrapper.
//
//   corvane-viewer -c 'LDOC "<source>" [| ROTATE NEXT] [options] |SAVE <format> <pages> "<output>"'
//
// It loads the source (a TIFF of any compression GraphicsMagick reads, JPEG, PNG, PCX or
// plain text; a source that does not exist but whose "<source>.001" does is the numbered
// files "<source>.001", ".002", ... one after the other) and saves every page in the
// format asked for:
//
//   TF_G4    Group 4 TIFF, black and white
//   TF3_192  Group 3 fax TIFF: 1728 dots wide, 204 x 196 dpi, black and white
//   PCX      PCX, run-length encoded: 1 bit per pixel for a black-and-white page, 8 bits
//            in one plane with a palette for a grey page or one of at most 256 colours,
//            3 x 8 bits for other colour pages
//   PDF      PDF (one file; the page word must be ALL1)
//   TEXT     the text of a text source (one file; ALL1)
//
// With the page word ALL each page is written to its own file "<output without its
// extension>.NNN" (from 001); with ALL1 all pages go to the one file "<output>". Text is
// laid out on letter pages (8.5 x 11 inches, half-inch margins) in a 12-point fixed-width
// font: lines longer than the page are wrapped, a form feed starts a new page.
//
// Options, each after a "|": ROTATE NEXT turns every page a quarter turn clockwise; DPI n
// is the resolution text is drawn at and an image without one is taken at (default 200);
// THRESHOLD n is the grey level, in percent of white, below which a pixel becomes black in
// a black-and-white page (default 50). The limits of one run, each checked before the
// work it bounds is done:
//   MAXPAGES n   pages the source may hold (default 500)
//   MAXBYTES n   bytes the files written may hold together (default 268435456)
//   MAXPIXELS n  pixels one page may hold, as read and as converted (default 50000000)
// GraphicsMagick works under its own limits as well: 512 MiB of memory and 4 GiB of disk
// for its pixels (lower when its MAGICK_LIMIT_MEMORY, MAGICK_LIMIT_MAP or MAGICK_LIMIT_DISK
// say so), and its temporary files lie in the output's directory, not the system's.
//
// Paths in the script are double-quoted (a quote inside doubled); other words are
// separated by blanks. Exit status: 0 done; 1 the source cannot be read or the output
// cannot be written (PCL, PostScript and PDF sources, for one, are not read); 2 a script
// that cannot be understood; 3 a limit above was passed (nothing written is left). Every
// failure is one line on standard error. Files are written readable by their owner only.
#include <sys/stat.h>
#include <unistd.h>

#include <Magick++.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitLimit = 3;
constexpr unsigned kFaxWidth = 1728;
constexpr double kFaxXResolution = 204;
constexpr double kFaxYResolution = 196;
// GraphicsMagick's own limits: pixels past the memory go to its disk cache, which is
// bounded too (the pages of a one-file output are all held until it is written).
constexpr int64_t kMemoryLimit = int64_t{512} << 20;
constexpr int64_t kDiskLimit = int64_t{4} << 30;
constexpr size_t kTextSniff = 65536;
// Text pages: letter paper, half-inch margins, 12-point fixed-width type (its advance is
// 0.6 of the point size), lines 1.2 points apart per point.
constexpr double kTextPageInches[2] = {8.5, 11};
constexpr double kTextMarginInches = 0.5;
constexpr double kTextPoints = 12;
constexpr int kTextColumns = static_cast<int>((kTextPageInches[0] - 2 * kTextMarginInches) * 72 / (0.6 * kTextPoints));
constexpr int kTextLines = static_cast<int>((kTextPageInches[1] - 2 * kTextMarginInches) * 72 / (1.2 * kTextPoints));
constexpr int kTabWidth = 8;

struct Failure {
  int status;
  std::string text;
};

struct Limits {
  uint64_t pages = 500;
  uint64_t bytes = 268435456;
  uint64_t pixels = 50000000;
};

struct Script {
  std::string source;
  bool rotate = false;
  double dpi = 200;
  double threshold = 50;
  Limits limits;
  std::string format;
  std::string pages;
  std::string output;
};

// The words of a script: blanks separate them; a word in double quotes may hold blanks,
// and a quote inside it is doubled.
std::vector<std::string> Words(const std::string& script) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < script.size()) {
    if (script[i] == ' ' || script[i] == '\t') {
      ++i;
      continue;
    }
    std::string word;
    if (script[i] == '"') {
      ++i;
      for (;;) {
        if (i >= script.size()) throw Failure{kExitUsage, "a quoted path in the script has no closing quote"};
        if (script[i] == '"') {
          if (i + 1 < script.size() && script[i + 1] == '"') {
            word += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        word += script[i++];
      }
    } else {
      while (i < script.size() && script[i] != ' ' && script[i] != '\t') word += script[i++];
    }
    words.push_back(word);
  }
  return words;
}

double OptionNumber(const std::vector<std::string>& words, size_t at, const char* name, double least, double most) {
  if (at >= words.size()) throw Failure{kExitUsage, std::string("the option ") + name + " needs a number"};
  char* end = nullptr;
  const double value = std::strtod(words[at].c_str(), &end);
  if (end == words[at].c_str() || *end != '\0' || value < least || value > most)
    throw Failure{kExitUsage, std::string("the option ") + name + " needs a number from " +
                                  std::to_string(static_cast<long long>(least)) + " to " +
                                  std::to_string(static_cast<long long>(most)) + ", not '" + words[at] + "'"};
  return value;
}

// A whole number of a limit option: 1 to 2^53 (what a double holds exactly).
uint64_t LimitNumber(const std::vector<std::string>& words, size_t at, const char* name) {
  const double value = OptionNumber(words, at, name, 1, 9007199254740992.0);
  if (value != static_cast<double>(static_cast<uint64_t>(value)))
    throw Failure{kExitUsage, std::string("the option ") + name + " needs a whole number, not '" + words[at] + "'"};
  return static_cast<uint64_t>(value);
}

Script ParseScript(const std::string& text) {
  const std::vector<std::string> words = Words(text);
  if (words.size() < 2 || words[0] != "LDOC") throw Failure{kExitUsage, "the script must begin with LDOC and a source"};
  Script script;
  script.source = words[1];
  size_t at = 2;
  for (; at < words.size() && words[at] != "|SAVE"; ++at) {
    if (words[at] != "|" || at + 1 >= words.size())
      throw Failure{kExitUsage, "unknown word '" + words[at] + "' in the script (options begin with '|')"};
    const std::string& name = words[++at];
    if (name == "ROTATE" && at + 1 < words.size() && words[at + 1] == "NEXT") {
      script.rotate = true;
      ++at;
    } else if (name == "DPI") {
      script.dpi = OptionNumber(words, ++at, "DPI", 20, 2400);
    } else if (name == "THRESHOLD") {
      script.threshold = OptionNumber(words, ++at, "THRESHOLD", 0, 100);
    } else if (name == "MAXPAGES") {
      script.limits.pages = LimitNumber(words, ++at, "MAXPAGES");
    } else if (name == "MAXBYTES") {
      script.limits.bytes = LimitNumber(words, ++at, "MAXBYTES");
    } else if (name == "MAXPIXELS") {
      script.limits.pixels = LimitNumber(words, ++at, "MAXPIXELS");
    } else {
      throw Failure{kExitUsage, "unknown option '" + name + "' in the script"};
    }
  }
  if (at + 4 != words.size()) throw Failure{kExitUsage, "the script must end with |SAVE, a format, a page word and an output"};
  script.format = words[at + 1];
  script.pages = words[at + 2];
  script.output = words[at + 3];
  if (script.format != "TF_G4" && script.format != "TF3_192" && script.format != "PCX" && script.format != "PDF" &&
      script.format != "TEXT")
    throw Failure{kExitUsage, "unknown format '" + script.format + "'"};
  if (script.pages != "ALL" && script.pages != "ALL1")
    throw Failure{kExitUsage, "unknown page word '" + script.pages + "' (ALL or ALL1)"};
  if ((script.format == "PDF" || script.format == "TEXT") && script.pages != "ALL1")
    throw Failure{kExitUsage, script.format + " is written as one file: the page word must be ALL1"};
  return script;
}

bool Exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

uint64_t FileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

std::string Numbered(const std::string& base, int number) {
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%03d", number);
  return base + suffix;
}

// The source's files: itself, or its numbered parts.
std::vector<std::string> SourceFiles(const std::string& source) {
  if (Exists(source)) return {source};
  std::vector<std::string> files;
  for (int part = 1; Exists(Numbered(source, part)); ++part) files.push_back(Numbered(source, part));
  if (files.empty()) throw Failure{kExitFailed, "cannot read the source " + source + ": no such file"};
  return files;
}

std::string ReadBytes(const std::string& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure{kExitFailed, "cannot read the source " + path + ": " + std::strerror(errno)};
  std::string bytes(limit, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(limit));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

bool StartsWith(const std::string& bytes, const char* magic, size_t length) {
  return bytes.size() >= length && std::memcmp(bytes.data(), magic, length) == 0;
}

bool LooksLikeText(const std::string& bytes) {
  size_t control = 0;
  for (unsigned char c : bytes) {
    if (c == 0) return false;
    if (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f') ++control;
  }
  return control * 100 <= bytes.size();
}

// The reader to use for a file, from its first bytes: only these formats are read, so no
// file can make the library hand it to an outside program. A PCX header is the
// manufacturer byte 10, a version of at most 5 and the encoding 0 (none) or 1 (run
// lengths).
std::string Coder(const std::string& path) {
  const std::string head = ReadBytes(path, kTextSniff);
  if (StartsWith(head, "II*\0", 4) || StartsWith(head, "MM\0*", 4)) return "TIFF";
  if (StartsWith(head, "\xFF\xD8\xFF", 3)) return "JPEG";
  if (StartsWith(head, "\x89PNG\r\n\x1A\n", 8)) return "PNG";
  if (head.size() >= 128 && head[0] == 0x0A && static_cast<unsigned char>(head[1]) <= 5 &&
      static_cast<unsigned char>(head[2]) <= 1)
    return "PCX";
  if (StartsWith(head, "\x1B", 1)) throw Failure{kExitFailed, "cannot read the PCL source " + path + ": PCL is not read"};
  if (StartsWith(head, "%PDF", 4)) throw Failure{kExitFailed, "cannot read the PDF source " + path + ": PDF is not read"};
  if (StartsWith(head, "%!", 2))
    throw Failure{kExitFailed, "cannot read the PostScript source " + path + ": PostScript is not read"};
  if (!head.empty() && LooksLikeText(head)) return "TEXT";
  throw Failure{kExitFailed, "cannot read the source " + path + ": not TIFF, JPEG, PNG, PCX or text"};
}

struct ImageListDeleter {
  void operator()(MagickLib::Image* image) const { MagickLib::DestroyImageList(image); }
};
struct ImageInfoDeleter {
  void operator()(MagickLib::ImageInfo* info) const { MagickLib::DestroyImageInfo(info); }
};

// One page of the source, as planned before any pixel is read.
struct PlannedPage {
  size_t file;                     // which source file
  std::string coder;
  size_t scene = 0;                // the frame of an image file
  std::vector<std::string> lines;  // the lines of a text page
  unsigned long columns = 0, rows = 0;
  double xResolution = 0, yResolution = 0;
};

std::string PixelText(unsigned long columns, unsigned long rows) {
  return std::to_string(columns) + " x " + std::to_string(rows) + " pixels";
}

[[noreturn]] void PastLimit(const std::string& what) { throw Failure{kExitLimit, what}; }

// The frames of an image file, pinged (read without their pixels): at most maxFrames of
// them, so a file of more frames than a run may make is never listed whole.
std::vector<PlannedPage> PlanImagePages(size_t file, const std::string& coder, const std::string& path,
                                        uint64_t maxFrames) {
  std::unique_ptr<MagickLib::ImageInfo, ImageInfoDeleter> info(MagickLib::CloneImageInfo(nullptr));
  std::snprintf(info->filename, sizeof info->filename, "%s:%s", coder.c_str(), path.c_str());
  info->subimage = 0;
  info->subrange = static_cast<unsigned long>(std::min<uint64_t>(maxFrames, 1ul << 30));
  MagickLib::ExceptionInfo exception;
  MagickLib::GetExceptionInfo(&exception);
  std::unique_ptr<MagickLib::Image, ImageListDeleter> frames(MagickLib::PingImage(info.get(), &exception));
  std::string why = exception.reason ? exception.reason : "";
  if (exception.description) why += std::string(" (") + exception.description + ")";
  const bool failed = !frames || exception.severity >= MagickLib::ErrorException;
  const bool limited = exception.severity == MagickLib::ResourceLimitError;
  MagickLib::DestroyExceptionInfo(&exception);
  if (failed) {
    const std::string text = "cannot read the source " + path + ": " + (why.empty() ? "unreadable" : why);
    if (limited) PastLimit(text);
    throw Failure{kExitFailed, text};
  }
  std::vector<PlannedPage> pages;
  size_t scene = 0;
  for (const MagickLib::Image* frame = frames.get(); frame; frame = frame->next) {
    PlannedPage page{file, coder, scene++, {}, frame->columns, frame->rows, frame->x_resolution, frame->y_resolution};
    if (frame->units == MagickLib::PixelsPerCentimeterResolution) {
      page.xResolution *= 2.54;
      page.yResolution *= 2.54;
    }
    pages.push_back(std::move(page));
  }
  return pages;
}

// Whether the text is UTF-8 throughout; when it is not, its bytes are taken as Latin-1.
bool IsUTF8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || (n == 2 && c < 0xC2) || i + n > text.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// The character of the text at i, as UTF-8 (a Latin-1 byte made UTF-8 when the text is
// not UTF-8 throughout); i moves past it.
std::string NextCharacter(const std::string& text, size_t& i, bool utf8) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return std::string(1, text[i++]);
  if (!utf8) {
    ++i;
    const char latin[2] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    return std::string(latin, 2);
  }
  const size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
  std::string character = text.substr(i, n);
  i += n;
  return character;
}

// The pages of a text file: its lines wrapped at the page's width, a form feed or a full
// page starting the next. Refused before it is laid out whole when it would pass the
// page limit.
std::vector<PlannedPage> PlanTextPages(size_t file, const std::string& path, const Script& script,
                                       uint64_t pagesBefore) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure{kExitFailed, "cannot read the source " + path + ": " + std::strerror(errno)};
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const unsigned long columns = static_cast<unsigned long>(kTextPageInches[0] * script.dpi + 0.5);
  const unsigned long rows = static_cast<unsigned long>(kTextPageInches[1] * script.dpi + 0.5);
  std::vector<PlannedPage> pages(1, PlannedPage{file, "TEXT", 0, {}, columns, rows, script.dpi, script.dpi});
  std::string line;
  int width = 0;
  auto newPage = [&] {
    if (pagesBefore + pages.size() >= script.limits.pages)
      PastLimit("the text " + path + " takes more than " + std::to_string(script.limits.pages) + " pages");
    pages.push_back(PlannedPage{file, "TEXT", 0, {}, columns, rows, script.dpi, script.dpi});
  };
  auto endLine = [&] {
    if (static_cast<int>(pages.back().lines.size()) == kTextLines) newPage();
    pages.back().lines.push_back(line);
    line.clear();
    width = 0;
  };
  const bool utf8 = IsUTF8(text);
  for (size_t at = 0; at < text.size();) {
    const std::string character = NextCharacter(text, at, utf8);
    const char c = character[0];
    if (c == '\n') {
      endLine();
    } else if (c == '\f') {
      if (!line.empty()) endLine();
      newPage();
    } else if (c == '\r') {
      continue;
    } else if (c == '\t') {
      do {
        if (width == kTextColumns) endLine();
        line += ' ';
        ++width;
      } while (width % kTabWidth != 0);
    } else {
      if (width == kTextColumns) endLine();
      line += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? std::string(" ") : character;
      ++width;
    }
  }
  if (!line.empty()) endLine();
  return pages;
}

// What a page becomes: its size once converted.
void ConvertedSize(const PlannedPage& page, const Script& script, unsigned long& columns, unsigned long& rows) {
  columns = page.columns;
  rows = page.rows;
  double xResolution = page.xResolution > 0 && page.yResolution > 0 ? page.xResolution : script.dpi;
  double yResolution = page.xResolution > 0 && page.yResolution > 0 ? page.yResolution : script.dpi;
  if (script.rotate) {
    std::swap(columns, rows);
    std::swap(xResolution, yResolution);
  }
  if (script.format == "TF3_192" && columns > 0) {
    const double scaled = static_cast<double>(rows) * (double(kFaxWidth) / static_cast<double>(columns)) *
                          (kFaxYResolution / kFaxXResolution) * (xResolution / yResolution);
    columns = kFaxWidth;
    rows = scaled >= 1e18 ? static_cast<unsigned long>(1e18) : std::max(1ul, static_cast<unsigned long>(scaled + 0.5));
  }
}

// Every page of the sources, each checked against the limits.
std::vector<PlannedPage> PlanPages(const std::vector<std::string>& files, const Script& script) {
  std::vector<PlannedPage> pages;
  for (size_t file = 0; file < files.size(); ++file) {
    const std::string coder = Coder(files[file]);
    std::vector<PlannedPage> more = coder == "TEXT" ? PlanTextPages(file, files[file], script, pages.size())
                                                    : PlanImagePages(file, coder, files[file],
                                                                     script.limits.pages - pages.size() + 1);
    if (pages.size() + more.size() > script.limits.pages)
      PastLimit("the source " + files[file] + " has more pages than the limit of " +
                std::to_string(script.limits.pages));
    pages.insert(pages.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  for (size_t i = 0; i < pages.size(); ++i) {
    const PlannedPage& page = pages[i];
    unsigned long columns = 0, rows = 0;
    ConvertedSize(page, script, columns, rows);
    const auto over = [&](unsigned long c, unsigned long r) { return c != 0 && r > script.limits.pixels / c; };
    if (over(page.columns, page.rows) || over(columns, rows))
      PastLimit("page " + std::to_string(i + 1) + " of the source is " + PixelText(page.columns, page.rows) +
                (script.format == "TF3_192" || script.rotate ? ", " + PixelText(columns, rows) + " converted" : "") +
                ": more than the limit of " + std::to_string(script.limits.pixels) + " pixels");
  }
  return pages;
}

std::string Density(const Script& script) {
  return std::to_string(int(script.dpi)) + "x" + std::to_string(int(script.dpi));
}

// A page of text drawn black on white, without grey edges.
Magick::Image DrawTextPage(const PlannedPage& page, const Script& script) {
  Magick::Image image(Magick::Geometry(static_cast<unsigned>(page.columns), static_cast<unsigned>(page.rows)),
                      Magick::Color("white"));
  image.quiet(true);
  const double pixelsPerPoint = script.dpi / 72;
  image.font(CORVANE_VIEWER_FONT);
  image.fontPointsize(kTextPoints * pixelsPerPoint);
  image.antiAlias(false);
  image.fillColor("black");
  std::list<Magick::Drawable> lines;
  const double left = kTextMarginInches * script.dpi;
  const double lineHeight = 1.2 * kTextPoints * pixelsPerPoint;
  double baseline = kTextMarginInches * script.dpi + kTextPoints * pixelsPerPoint;
  for (const std::string& line : page.lines) {
    if (line.find_first_not_of(' ') != std::string::npos) lines.push_back(Magick::DrawableText(left, baseline, line));
    baseline += lineHeight;
  }
  if (!lines.empty()) image.draw(lines);
  image.resolutionUnits(Magick::PixelsPerInchResolution);
  image.density(Magick::Geometry(Density(script)));
  return image;
}

// Page number scene (from 0) of an image file.
Magick::Image ReadPage(const PlannedPage& page, const std::string& path) {
  Magick::Image image;
  image.quiet(true);
  image.subImage(static_cast<unsigned>(page.scene));
  image.subRange(1);
  try {
    image.read(page.coder + ":" + path);
  } catch (const Magick::Error& error) {
    const std::string text =
        "cannot read page " + std::to_string(page.scene + 1) + " of the source " + path + ": " + error.what();
    if (dynamic_cast<const Magick::ErrorResourceLimit*>(&error)) PastLimit(text);
    throw Failure{kExitFailed, text};
  }
  return image;
}

// A page made black and white: grey, then every pixel below the threshold black. A page
// that is black and white already (a fax, a Group 4 scan, text) is left as it is.
void MakeBilevel(Magick::Image& page, double threshold) {
  if (page.type() != Magick::BilevelType) {
    page.type(Magick::GrayscaleType);
    page.threshold(MaxRGB * threshold / 100.0);
  }
  page.type(Magick::BilevelType);
}

// The page as the format wants it.
void Prepare(Magick::Image& page, const Script& script) {
  if (page.xResolution() <= 0 || page.yResolution() <= 0) {
    page.resolutionUnits(Magick::PixelsPerInchResolution);
    page.density(Magick::Geometry(unsigned(script.dpi), unsigned(script.dpi)));
  }
  if (script.rotate) page.rotate(90);
  if (script.format == "TF3_192") {
    // Fax pages are 1728 dots wide at 204 x 196 dpi: the page is scaled to that width,
    // keeping its proportions, while it is still grey.
    const double xResolution = page.xResolution(), yResolution = page.yResolution();
    const double scale = double(kFaxWidth) / page.columns();
    const double rows = page.rows() * scale * (kFaxYResolution / kFaxXResolution) * (xResolution / yResolution);
    page.type(Magick::GrayscaleType);
    Magick::Geometry size(kFaxWidth, std::max(1u, unsigned(rows + 0.5)));
    size.aspect(true);
    page.resize(size);
    page.resolutionUnits(Magick::PixelsPerInchResolution);
    page.density(Magick::Geometry(unsigned(kFaxXResolution), unsigned(kFaxYResolution)));
    MakeBilevel(page, script.threshold);
    page.compressType(Magick::FaxCompression);
  } else if (script.format == "TF_G4") {
    MakeBilevel(page, script.threshold);
    page.compressType(Magick::Group4Compression);
  } else if (script.format == "PCX") {
    // A black-and-white page stays one bit per pixel, a grey one 8 bits in one plane (its
    // greys as the palette), a colour one three planes; every PCX page is run-length
    // encoded, as PCX readers expect.
    const Magick::ImageType type = page.type();
    if (type == Magick::BilevelType) {
      page.type(Magick::BilevelType);
    } else if (type == Magick::GrayscaleType && page.classType() == Magick::DirectClass) {
      page.quantizeColorSpace(Magick::GRAYColorspace);
      page.quantizeColors(256);
      page.quantizeDither(false);
      page.quantize();
    }
    page.compressType(Magick::RLECompression);
  } else if (script.format == "PDF") {
    if (page.type() == Magick::BilevelType) page.compressType(Magick::Group4Compression);
  }
  // Fax readers expect the first pixel in a byte's high bit.
  page.defineValue("tiff", "fill-order", "msb2lsb");
}

std::string WriterName(const Script& script) {
  if (script.format == "PCX") return "PCX";
  if (script.format == "PDF") return "PDF";
  return "TIFF";
}

void WriteOne(Magick::Image& page, const std::string& coder, const std::string& path) {
  page.quiet(true);
  page.adjoin(false);
  page.write(coder + ":" + path);
}

// The text of text sources, one after the other.
int WriteText(const Script& script, const std::vector<std::string>& files) {
  uint64_t bytes = 0;
  for (const std::string& file : files) {
    if (Coder(file) != "TEXT")
      throw Failure{kExitFailed, "cannot write TEXT from " + file + ": only text sources have text"};
    bytes += FileSize(file);
  }
  if (bytes > script.limits.bytes)
    PastLimit("the text takes " + std::to_string(bytes) + " bytes, more than the limit of " +
              std::to_string(script.limits.bytes));
  std::ofstream out(script.output, std::ios::binary | std::ios::trunc);
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    out << in.rdbuf();
  }
  out.close();
  if (!out) throw Failure{kExitFailed, "cannot write " + script.output + ": " + std::strerror(errno)};
  return kExitOk;
}

std::string WithoutExtension(const std::string& path) {
  const size_t dot = path.rfind('.'), slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
  return path.substr(0, dot);
}

// The files this run wrote, removed again unless the run succeeds.
struct Written {
  std::vector<std::string> paths;
  uint64_t bytes = 0;
  bool kept = false;
  ~Written() {
    if (!kept)
      for (const std::string& path : paths) unlink(path.c_str());
  }
  // Counts a file written against the byte limit.
  void Add(const std::string& path, const Limits& limits) {
    paths.push_back(path);
    bytes += FileSize(path);
    if (bytes > limits.bytes)
      PastLimit("the pages take more than " + std::to_string(limits.bytes) + " bytes (" + path + " brings them to " +
                std::to_string(bytes) + ")");
  }
};

int Convert(const Script& script) {
  const std::vector<std::string> files = SourceFiles(script.source);
  if (script.format == "TEXT") return WriteText(script, files);
  const std::vector<PlannedPage> planned = PlanPages(files, script);
  const std::string writer = WriterName(script);
  const bool onePerPage = script.pages == "ALL";
  const std::string base = WithoutExtension(script.output);
  Written written;
  std::list<Magick::Image> pages;  // ALL1: every page, written at the end
  for (const PlannedPage& plan : planned) {
    // Pages are read one at a time, so a long document never has all its pixels in
    // memory when each page goes to its own file.
    Magick::Image page = plan.coder == "TEXT" ? DrawTextPage(plan, script) : ReadPage(plan, files[plan.file]);
    Prepare(page, script);
    if (onePerPage) {
      const std::string path = Numbered(base, static_cast<int>(written.paths.size()) + 1);
      try {
        WriteOne(page, writer, path);
      } catch (const Magick::Error& error) {
        unlink(path.c_str());
        throw Failure{kExitFailed, "cannot write " + path + ": " + error.what()};
      }
      written.Add(path, script.limits);
    } else {
      pages.push_back(page);
    }
  }
  if (!onePerPage) {
    try {
      Magick::writeImages(pages.begin(), pages.end(), writer + ":" + script.output, true);
    } catch (const Magick::Error& error) {
      unlink(script.output.c_str());
      throw Failure{dynamic_cast<const Magick::ErrorResourceLimit*>(&error) ? kExitLimit : kExitFailed,
                    "cannot write " + script.output + ": " + error.what()};
    }
    written.Add(script.output, script.limits);
  }
  written.kept = true;
  return kExitOk;
}

// GraphicsMagick's limits, and its temporary files beside the output (a directory the
// caller owns and clears), never in the system's temporary directory.
void LimitGraphicsMagick(const Script& script, const char* program) {
  std::string directory = script.output.substr(0, script.output.rfind('/') + 1);
  if (directory.empty()) directory = ".";
  setenv("MAGICK_TMPDIR", directory.c_str(), 1);
  Magick::InitializeMagick(program);
  // Each limit is the viewer's, or GraphicsMagick's own when that is lower (its
  // MAGICK_LIMIT_MEMORY, MAGICK_LIMIT_DISK, ... variables may lower them further).
  const auto limit = [](MagickLib::ResourceType type, int64_t most) {
    const int64_t own = MagickLib::GetMagickResourceLimit(type);
    MagickLib::SetMagickResourceLimit(type, own > 0 ? std::min(own, most) : most);
  };
  limit(MagickLib::MemoryResource, kMemoryLimit);
  limit(MagickLib::MapResource, kMemoryLimit);
  limit(MagickLib::DiskResource, kDiskLimit);
  limit(MagickLib::PixelsResource, static_cast<int64_t>(std::min<uint64_t>(script.limits.pixels, INT64_MAX)));
}

void Usage(std::FILE* to) {
  std::fprintf(to,
               "usage: corvane-viewer -c 'LDOC \"SOURCE\" [| ROTATE NEXT] [| DPI n] [| THRESHOLD n] [| MAXPAGES n]\n"
               "                          [| MAXBYTES n] [| MAXPIXELS n] |SAVE FORMAT PAGES \"OUTPUT\"'\n"
               "  FORMAT: TF_G4, TF3_192, PCX (PAGES ALL or ALL1), PDF or TEXT (PAGES ALL1)\n"
               "  Sources: TIFF, JPEG, PNG, PCX or plain text; SOURCE.001, .002, ... when SOURCE is missing.\n"
               "  Limits (defaults): MAXPAGES 500 pages, MAXBYTES 268435456 bytes written, MAXPIXELS 50000000\n"
               "  pixels a page; GraphicsMagick holds at most 512 MiB of pixels in memory and 4 GiB on disk\n"
               "  (MAGICK_LIMIT_MEMORY, MAGICK_LIMIT_MAP and MAGICK_LIMIT_DISK lower these), its temporary\n"
               "  files beside OUTPUT.\n"
               "  Exit status: 0 done, 1 cannot read or write, 2 bad script, 3 a limit was passed.\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    Usage(stdout);
    return kExitOk;
  }
  if (argc != 3 || std::strcmp(argv[1], "-c") != 0) {
    Usage(stderr);
    return kExitUsage;
  }
  umask(077);
  try {
    const Script script = ParseScript(argv[2]);
    LimitGraphicsMagick(script, argv[0]);
    return Convert(script);
  } catch (const Failure& failure) {
    std::fprintf(stderr, "corvane-viewer: %s\n", failure.text.c_str());
    return failure.status;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "corvane-viewer: %s\n", error.what());
    return kExitFailed;
  }
}
