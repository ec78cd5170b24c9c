// Opening a file at a name that others may have prepared (the queue's PPD,
// a fixed path) without ever blocking on it: a named pipe there would make
// a plain open wait for a writer forever, a device could be anything. The
// file is opened non-blocking and kept only when it is a regular file.
#pragma once

class RegularFile {
public:
    enum class Status { Opened, Missing, NotRegular, Failed };

    // A read-only descriptor (close-on-exec, blocking mode restored) of the
    // regular file at path, or -1 with the reason in status (Missing: no
    // such file; NotRegular: a pipe, device, directory or socket; Failed:
    // any other error, errno kept).
    static int OpenForReading(const char* path, Status& status);
};
