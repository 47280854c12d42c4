// The mail and fax tools laid out as the server's settings name them, and what the fax
// tool leaves in its spool:
//   EMAILDIR: bin/prawlwick and bin/skelvane (links to corvane-mail) and corvane-mail.ini
//             naming the relay;
//   FAXDIR:   bin/quillo, bin/quillo.exe and bin/orrinpell (links to corvane-fax); its
//             jobs land in FAXDIR/spool.
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {

// The mail tool's directory with a settings file for the relay on the port (and any
// further [MAIL] lines); its path, ending in '/'.
inline std::string MakeMailToolDirectory(const TempDir& dir, uint16_t relayPort, const std::string& moreSettings = "")
{
    const std::string root = dir.File("maildir/");
    std::filesystem::create_directories(root + "bin");
    for (const char* name : {"prawlwick", "skelvane"})
        std::filesystem::create_symlink(BinaryPath("corvane-mail"), root + "bin/" + name);
    WriteFile(root + "corvane-mail.ini", "[MAIL]\nRELAYHOST=127.0.0.1\nRELAYPORT=" + std::to_string(relayPort) +
                                             "\nFROM=archive@corvane.test\nTIMEOUT=30\n" + moreSettings);
    return root;
}

// The fax tool's directory; its path, ending in '/'.
inline std::string MakeFaxToolDirectory(const TempDir& dir)
{
    const std::string root = dir.File("faxdir/");
    std::filesystem::create_directories(root + "bin");
    for (const char* name : {"quillo", "quillo.exe", "orrinpell"})
        std::filesystem::create_symlink(BinaryPath("corvane-fax"), root + "bin/" + name);
    return root;
}

struct FaxJob {
    std::string id;
    std::map<std::string, std::vector<std::string>> values;  // key -> values, unescaped
    std::string document;                                    // the document's bytes
    std::string message;                                     // the message's bytes
    std::string Value(const std::string& key) const
    {
        auto it = values.find(key);
        return it == values.end() || it->second.empty() ? "" : it->second.front();
    }
};

inline std::string Unescaped(const std::string& value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        } else {
            out += value[i];
        }
    }
    return out;
}

// The jobs in the spool, by job file name.
inline std::vector<FaxJob> SpoolJobs(const std::string& spool)
{
    std::vector<FaxJob> jobs;
    if (!std::filesystem::exists(spool)) return jobs;
    for (const auto& entry : std::filesystem::directory_iterator(spool)) {
        if (entry.path().extension() != ".job") continue;
        FaxJob job;
        job.id = entry.path().stem().string();
        const std::string text = ReadFile(entry.path().string());
        size_t start = 0;
        while (start < text.size()) {
            const size_t end = text.find('\n', start);
            const std::string line = text.substr(start, end - start);
            start = end == std::string::npos ? text.size() : end + 1;
            const size_t equals = line.find('=');
            if (equals != std::string::npos)
                job.values[line.substr(0, equals)].push_back(Unescaped(line.substr(equals + 1)));
        }
        job.document = ReadFile(spool + "/" + job.Value("document"));
        if (!job.Value("message").empty()) job.message = ReadFile(spool + "/" + job.Value("message"));
        jobs.push_back(job);
    }
    std::sort(jobs.begin(), jobs.end(), [](const FaxJob& a, const FaxJob& b) { return a.id < b.id; });
    return jobs;
}

}  // namespace e2e
