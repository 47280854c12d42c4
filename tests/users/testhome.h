/*
 * Creates a uniquely named directory under the system temporary directory with mkdtemp and deletes
 * it, with everything in it, when the object is destroyed. Tests then read and write files in it
 * by bare name through File, Write, WriteText and Read, and inspect it with Exists and Entries.
 * The stored path ends with a slash, so every helper builds a full path by plain concatenation.
 * Copying is deleted so that exactly one object owns and removes each directory.
 */
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// A fresh temporary home directory, removed with everything in it at the end of a test.
class TestHome {
 public:
    TestHome()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "cvnusers.XXXXXX").string();
        path_ = mkdtemp(pattern.data());
        // The trailing slash lets File join names by concatenation, e.g. "/tmp/cvnusers.ab12Cd/" +
        // "port" gives "/tmp/cvnusers.ab12Cd/port".
        path_ += '/';
    }
    ~TestHome()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // Two copies would both remove the same directory, so copies are not allowed.
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + name; }

    void Write(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void WriteText(const std::string& name, const std::string& text) const
    {
        std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::vector<uint8_t> Read(const std::string& name) const
    {
        std::ifstream in(File(name), std::ios::binary);
        // Reads the whole file; if the file cannot be opened the stream fails and the result is an
        // empty vector.
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(File(name)); }
    // Names of the entries in the directory.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        // directory_iterator gives no set order, so callers comparing more than one name must
        // sort.
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            names.push_back(entry.path().filename().string());
        return names;
    }

 private:
    std::string path_;
};
