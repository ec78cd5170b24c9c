// The filter's temporary files. Each holds (a copy of) the job, so every one
// is private (mode 0600, created exclusively) and removed when the job ends,
// on error and cancel paths too. They live in one private directory of the
// filter's (mode 0700, in the CUPS temporary directory, TMPDIR), which is
// also the temporary directory of every program the filter starts, so that
// their files (ghostscript's, say) go when the job ends as well.
#pragma once

#include <mutex>
#include <string>
#include <vector>

class TempFiles {
public:
    // Makes a new file in the private directory; returns its open
    // descriptor (close-on-exec) and its name, or -1.
    static int Create(std::string& name);
    // Makes a new private file named path (or path followed by a counter
    // when that name is taken) and registers it like Create; -1 when the
    // directory does not allow it.
    static int CreateAt(const std::string& path, std::string& name);
    // The private directory, made on first use; empty when it cannot be made.
    static std::string PrivateDir();
    // Removes every file made by Create or CreateAt so far, and the private
    // directory with everything in it.
    static void RemoveAll();
    // Whether the file was made by Create (and is still registered).
    static bool IsOwned(const std::string& name);

private:
    static std::string PrivateDirLocked();

    static std::mutex mutex_;
    static std::vector<std::string> names_;
    static std::string privateDir_;
};
