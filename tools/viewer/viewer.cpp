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
//   PCX      PCX
//   PDF      PDF (one file; the page word must be ALL1)
//   TEXT     the text of a text source (one file; ALL1)
//
// With the page word ALL each page is written to its own file "<output without its
// extension>.NNN" (from 001); with ALL1 all pages go to the one file "<output>".
//
// Options, each after a "|": ROTATE NEXT turns every page a quarter turn clockwise; DPI n
// is the resolution text is drawn at and an image without one is taken at (default 200);
// THRESHOLD n is the grey level, in percent of white, below which a pixel becomes black in
// a black-and-white page (default 50).
//
// Paths in the script are double-quoted (a quote inside doubled); other words are
// separated by blanks. Exit status: 0 done; 1 the source cannot be read or the output
// cannot be written (PCL, PostScript and PDF sources, for one, are not read); 2 a script
// that cannot be understood. Every failure is one line on standard error. Files are
// written readable by their owner only.
#include <sys/stat.h>
#include <unistd.h>

#include <Magick++.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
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
constexpr unsigned kFaxWidth = 1728;
constexpr double kFaxXResolution = 204;
constexpr double kFaxYResolution = 196;
// Pixels of all the pages of a one-file output are held until it is written; past this
// the pixel cache goes to disk.
constexpr unsigned long kMemoryLimit = 512ul << 20;
constexpr size_t kTextSniff = 65536;

struct Failure {
  int status;
  std::string text;
};

struct Script {
  std::string source;
  bool rotate = false;
  double dpi = 200;
  double threshold = 50;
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
    throw Failure{kExitUsage, std::string("the option ") + name + " needs a number from " + std::to_string(int(least)) +
                                  " to " + std::to_string(int(most)) + ", not '" + words[at] + "'"};
  return value;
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
// file can make the library hand it to an outside program.
std::string Coder(const std::string& path) {
  const std::string head = ReadBytes(path, kTextSniff);
  if (StartsWith(head, "II*\0", 4) || StartsWith(head, "MM\0*", 4)) return "TIFF";
  if (StartsWith(head, "\xFF\xD8\xFF", 3)) return "JPEG";
  if (StartsWith(head, "\x89PNG\r\n\x1A\n", 8)) return "PNG";
  if (head.size() >= 128 && head[0] == 0x0A && static_cast<unsigned char>(head[1]) <= 5 && head[2] == 1) return "PCX";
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

std::string Density(const Script& script) {
  return std::to_string(int(script.dpi)) + "x" + std::to_string(int(script.dpi));
}

// How many pages the file holds: its frames, pinged (read without their pixels).
size_t CountPages(const std::string& coder, const std::string& path, const Script& script) {
  std::unique_ptr<MagickLib::ImageInfo, ImageInfoDeleter> info(MagickLib::CloneImageInfo(nullptr));
  std::snprintf(info->filename, sizeof info->filename, "%s:%s", coder.c_str(), path.c_str());
  if (coder == "TEXT") {
    info->density = MagickLib::AllocateString(Density(script).c_str());
    info->font = MagickLib::AllocateString(CORVANE_VIEWER_FONT);
  }
  MagickLib::ExceptionInfo exception;
  MagickLib::GetExceptionInfo(&exception);
  std::unique_ptr<MagickLib::Image, ImageListDeleter> frames(MagickLib::PingImage(info.get(), &exception));
  std::string why = exception.reason ? exception.reason : "";
  if (exception.description) why += std::string(" (") + exception.description + ")";
  const bool failed = !frames || exception.severity >= MagickLib::ErrorException;
  MagickLib::DestroyExceptionInfo(&exception);
  if (failed) throw Failure{kExitFailed, "cannot read the source " + path + ": " + (why.empty() ? "unreadable" : why)};
  size_t count = 0;
  for (const MagickLib::Image* frame = frames.get(); frame; frame = frame->next) ++count;
  return count;
}

// Page number scene (from 0) of the file.
Magick::Image ReadPage(const std::string& coder, const std::string& path, const Script& script, size_t scene) {
  Magick::Image page;
  page.quiet(true);
  if (coder == "TEXT") {
    page.density(Magick::Geometry(Density(script)));
    page.font(CORVANE_VIEWER_FONT);
  }
  page.subImage(static_cast<unsigned>(scene));
  page.subRange(1);
  try {
    page.read(coder + ":" + path);
  } catch (const Magick::Error& error) {
    throw Failure{kExitFailed, "cannot read page " + std::to_string(scene + 1) + " of the source " + path + ": " +
                                   error.what()};
  }
  return page;
}

// A page made black and white: grey, then every pixel below the threshold black.
void MakeBilevel(Magick::Image& page, double threshold) {
  page.type(Magick::GrayscaleType);
  page.threshold(MaxRGB * threshold / 100.0);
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
  std::ofstream out(script.output, std::ios::binary | std::ios::trunc);
  for (const std::string& file : files) {
    if (Coder(file) != "TEXT")
      throw Failure{kExitFailed, "cannot write TEXT from " + file + ": only text sources have text"};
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

int Convert(const Script& script) {
  const std::vector<std::string> files = SourceFiles(script.source);
  if (script.format == "TEXT") return WriteText(script, files);
  const std::string writer = WriterName(script);
  const bool onePerPage = script.pages == "ALL";
  const std::string base = WithoutExtension(script.output);
  std::list<Magick::Image> pages;  // ALL1: every page, written at the end
  int written = 0;
  for (const std::string& file : files) {
    const std::string coder = Coder(file);
    // Pages are read one at a time, so a long document never has all its pixels in
    // memory when each page goes to its own file.
    const size_t count = CountPages(coder, file, script);
    for (size_t scene = 0; scene < count; ++scene) {
      Magick::Image page = ReadPage(coder, file, script, scene);
      Prepare(page, script);
      if (onePerPage) {
        const std::string path = Numbered(base, ++written);
        try {
          WriteOne(page, writer, path);
        } catch (const Magick::Error& error) {
          throw Failure{kExitFailed, "cannot write " + path + ": " + error.what()};
        }
      } else {
        pages.push_back(page);
      }
    }
  }
  if (!onePerPage) {
    try {
      Magick::writeImages(pages.begin(), pages.end(), writer + ":" + script.output, true);
    } catch (const Magick::Error& error) {
      throw Failure{kExitFailed, "cannot write " + script.output + ": " + error.what()};
    }
  }
  return kExitOk;
}

void Usage(std::FILE* to) {
  std::fprintf(to,
               "usage: corvane-viewer -c 'LDOC \"SOURCE\" [| ROTATE NEXT] [| DPI n] [| THRESHOLD n] "
               "|SAVE FORMAT PAGES \"OUTPUT\"'\n"
               "  FORMAT: TF_G4, TF3_192, PCX (PAGES ALL or ALL1), PDF or TEXT (PAGES ALL1)\n"
               "  Sources: TIFF, JPEG, PNG, PCX or plain text; SOURCE.001, .002, ... when SOURCE is missing.\n");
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
    Magick::InitializeMagick(argv[0]);
    MagickLib::SetMagickResourceLimit(MagickLib::MemoryResource, kMemoryLimit);
    return Convert(script);
  } catch (const Failure& failure) {
    std::fprintf(stderr, "corvane-viewer: %s\n", failure.text.c_str());
    return failure.status;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "corvane-viewer: %s\n", error.what());
    return kExitFailed;
  }
}
