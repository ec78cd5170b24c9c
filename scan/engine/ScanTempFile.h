// Names and creates the engines' private temporary files under /tmp/.
// Names follow "<dir><prefix>YYYYMMDDhhmmssRRR-NNN<suffix>" (local time, a
// random number below 999 and a running counter). Files are created with
// O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC and mode 0600; when a name is taken
// the next counter value is tried, so a planted file or link is never
// opened.
#pragma once

#include <string>

class ScanTempFile {
public:
    // The name for counter value n.
    static std::string BuildName(const char* dir, const char* prefix, int n, const char* suffix);
    // Creates the first free name from *counter on (the counter advances by
    // one per name tried). Returns the open descriptor (read/write) or -1;
    // path receives the name created.
    static int Create(const char* dir, const char* prefix, int* counter, const char* suffix, std::string& path);
    // Creates exactly path; -1 when it exists or cannot be created.
    static int CreateExact(const std::string& path);

private:
    static int RandomBelow999();
};
