// A private temporary directory for one test: created under $TMPDIR (or
// /tmp) with mode 0700 and removed with everything in it when the object
// goes away. Tests use it instead of making and removing directories by hand.
#pragma once

#include <string>
#include <vector>

class TempDir {
public:
    // prefix names the directory ("zrl-<prefix>-XXXXXX").
    explicit TempDir(const std::string& prefix = "test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // path() + "/" + name.
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

    // Writes a file below the directory (mode 0600) and returns its path.
    std::string WriteFile(const std::string& name, const std::string& content) const;
    // Reads a whole file; empty when it cannot be read.
    static std::string ReadFile(const std::string& path);

    // Names of the entries directly in dir (without "." and "..").
    static std::vector<std::string> Entries(const std::string& dir);
    // Paths of everything below dir (files, directories, links), or only of
    // the regular files, at any depth.
    static std::vector<std::string> Tree(const std::string& dir, bool filesOnly = false);

    // Removes a directory tree without a shell; true when nothing is left.
    static bool RemoveTree(const std::string& path);

private:
    std::string m_path;
};
