// corvane-formstool: a stand-in for the outside forms tool that the archive runs to
// transform and validate tags (deposit/forms_tool.h). It honours the tool's command line,
//
//   corvane-formstool [-z1] -s -l LOGFILE DEFINITIONFILE SPOOLFILE
//
// reads the spool file the archive wrote (TABLE, TAG, TRANSFORM and BLOB lines, a form
// feed, the tags, then a form feed and "The end"), and writes its result to the file the
// TAG line names: for a transformation a new tag list, for a validation "VALID:1:..." or
// "VALID:0:<report>". What it does is read from the definition file, one directive a
// line ('#' begins a comment):
//
//   document NAME           the document is renamed NAME
//   rename OLD NEW          the tag OLD is renamed NEW
//   split NAME TAG[,TAG]    the tags listed move into a second document NAME
//   require TAG             a validation refuses tags that give TAG no value
//   refuse REPORT           a validation answers "VALID:0:REPORT"; a transformation writes
//                           REPORT to the log and ends with exit code 1, writing nothing
//   answer TEXT             the result is TEXT as it stands (the rest of the line, each
//                           backslash-n a line feed)
//   hang                    never ends by itself
//   exit N                  ends with exit code N, writing nothing
//   empty                   writes an empty result and ends with 0
//
// Exit codes: 0 done, 1 refused, 2 bad command line, 3 a file cannot be read or written,
// 4 the spool file is not in the archive's format; "exit N" gives N.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

struct CommandLine {
    bool transform = false;  // -z1
    std::string log;
    std::string definition;
    std::string spool;
};

struct Spool {
    std::string table;
    std::string result;
    std::string kind;
    std::string blob;
    std::vector<std::pair<std::string, std::string>> tags;  // name, value
};

struct Definition {
    std::string document;
    std::vector<std::pair<std::string, std::string>> renames;
    std::string splitDocument;
    std::vector<std::string> splitTags;
    std::vector<std::string> required;
    std::string refusal;
    bool refuse = false;
    bool answer = false;
    std::string answerText;
    bool hang = false;
    bool empty = false;
    int exitCode = -1;
};

std::FILE* logFile = nullptr;

void Log(const std::string& line)
{
    if (logFile == nullptr) return;
    std::fprintf(logFile, "%s\n", line.c_str());
    std::fflush(logFile);
}

[[noreturn]] void Fail(int code, const std::string& why)
{
    std::fprintf(stderr, "corvane-formstool: %s\n", why.c_str());
    Log("failed: " + why);
    std::exit(code);
}

bool ParseCommandLine(int argc, char** argv, CommandLine& line)
{
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "-z1") {
            line.transform = true;
        } else if (word == "-s") {
            // Silent: this tool never asks anything.
        } else if (word == "-l" && i + 1 < argc) {
            line.log = argv[++i];
        } else if (!word.empty() && word[0] == '-') {
            return false;
        } else {
            files.push_back(word);
        }
    }
    if (files.size() != 2 || line.log.empty()) return false;
    line.definition = files[0];
    line.spool = files[1];
    return true;
}

bool ReadWhole(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

Spool ReadSpool(const std::string& path)
{
    std::string text;
    if (!ReadWhole(path, text)) Fail(3, "cannot read the spool file " + path);
    const size_t start = text.find('\f');
    static const std::string kTail = "\fThe end\n";
    if (start == std::string::npos || text.size() < start + 1 + kTail.size() ||
        text.compare(text.size() - kTail.size(), kTail.size(), kTail) != 0)
        Fail(4, "the spool file " + path + " is not in the archive's format");
    Spool spool;
    std::istringstream head(text.substr(0, start));
    for (std::string line; std::getline(head, line);) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(0, colon);
        const std::string value = line.substr(colon + 1);
        if (key == "TABLE") spool.table = value;
        if (key == "TAG") spool.result = value;
        if (key == "TRANSFORM") spool.kind = value;
        if (key == "BLOB") spool.blob = value;
    }
    if (spool.table.empty() || spool.result.empty() || spool.kind.empty())
        Fail(4, "the spool file " + path + " lacks its TABLE, TAG or TRANSFORM line");
    std::istringstream body(text.substr(start + 1, text.size() - kTail.size() - start - 1));
    for (std::string line; std::getline(body, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;  // the name line, blank lines
        spool.tags.emplace_back(line.substr(0, colon), line.substr(colon + 1));
    }
    return spool;
}

std::vector<std::string> SplitList(const std::string& text)
{
    std::vector<std::string> items;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) items.push_back(item);
    return items;
}

Definition ReadDefinition(const std::string& path)
{
    std::string text;
    if (!ReadWhole(path, text)) Fail(3, "cannot read the definition file " + path);
    Definition definition;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string directive;
        if (!(words >> directive) || directive[0] == '#') continue;
        std::string a, b;
        if (directive == "document" && words >> a) {
            definition.document = a;
        } else if (directive == "rename" && words >> a >> b) {
            definition.renames.emplace_back(a, b);
        } else if (directive == "split" && words >> a >> b) {
            definition.splitDocument = a;
            definition.splitTags = SplitList(b);
        } else if (directive == "require" && words >> a) {
            definition.required.push_back(a);
        } else if (directive == "refuse") {
            definition.refuse = true;
            std::getline(words >> std::ws, definition.refusal);
        } else if (directive == "answer") {
            definition.answer = true;
            words.get();  // the blank after the directive
            std::getline(words, definition.answerText);
            for (size_t at; (at = definition.answerText.find("\\n")) != std::string::npos;)
                definition.answerText.replace(at, 2, "\n");
        } else if (directive == "hang") {
            definition.hang = true;
        } else if (directive == "exit" && words >> a) {
            definition.exitCode = std::atoi(a.c_str());
        } else if (directive == "empty") {
            definition.empty = true;
        } else {
            Fail(4, "the definition file " + path + " has a line it does not know: " + line);
        }
    }
    return definition;
}

void WriteResult(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!(out << text) || !out.flush()) Fail(3, "cannot write the result file " + path);
}

bool Listed(const std::vector<std::string>& names, const std::string& name)
{
    for (const std::string& listed : names)
        if (strcasecmp(listed.c_str(), name.c_str()) == 0) return true;
    return false;
}

std::string Transform(const Spool& spool, const Definition& definition)
{
    std::string first = (definition.document.empty() ? spool.table : definition.document) + "\n";
    std::string second = definition.splitDocument.empty() ? "" : definition.splitDocument + "\n";
    for (auto [name, value] : spool.tags) {
        for (const auto& [from, to] : definition.renames)
            if (strcasecmp(from.c_str(), name.c_str()) == 0) name = to;
        std::string& target = !second.empty() && Listed(definition.splitTags, name) ? second : first;
        target += name + ":" + value + "\n";
    }
    return first + second;
}

std::string Validate(const Spool& spool, const Definition& definition)
{
    if (definition.refuse) return "VALID:0:" + definition.refusal;
    for (const std::string& required : definition.required) {
        bool given = false;
        for (const auto& [name, value] : spool.tags)
            if (strcasecmp(name.c_str(), required.c_str()) == 0) given = value.find_first_not_of(" \t") != std::string::npos;
        if (!given) return "VALID:0:" + required + " is required";
    }
    return "VALID:1:Tags accepted by the forms tool";
}

}  // namespace

int main(int argc, char** argv)
{
    CommandLine line;
    if (!ParseCommandLine(argc, argv, line)) {
        std::fprintf(stderr, "usage: corvane-formstool [-z1] -s -l LOGFILE DEFINITIONFILE SPOOLFILE\n");
        return 2;
    }
    logFile = std::fopen(line.log.c_str(), "w");
    if (logFile == nullptr) Fail(3, "cannot write the log file " + line.log);
    const Spool spool = ReadSpool(line.spool);
    const Definition definition = ReadDefinition(line.definition);
    Log("run " + spool.kind + " table=" + spool.table + " blob=" + spool.blob + " tags=" +
        std::to_string(spool.tags.size()) + (line.transform ? " transform" : ""));
    if (definition.hang) {
        for (;;) pause();
    }
    if (definition.exitCode >= 0) Fail(definition.exitCode, "told to end with exit code " + std::to_string(definition.exitCode));
    if (definition.empty || definition.answer) {
        WriteResult(spool.result, definition.answerText);
        return 0;
    }
    if (spool.kind == "Validate") {
        WriteResult(spool.result, Validate(spool, definition));
        return 0;
    }
    if (definition.refuse) Fail(1, "refused: " + definition.refusal);
    WriteResult(spool.result, Transform(spool, definition));
    Log("written " + spool.result);
    return 0;
}
