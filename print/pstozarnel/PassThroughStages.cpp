/*
 * Passes jobs on unchanged: replac_section copies one file into another in pieces of up to 8192
 * bytes, and WritePSdataToStdout gives the job file to a PlainWriter built on these stages.
 */
#include "PassThroughStages.h"

#include "PlainWriter.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool PassThroughStages::replac_section(const std::string& inFile, const std::string& outFile)
{
    int in = open(inFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    // There is no O_CREAT, so the output file must already exist; a symbolic link at its path
    // makes the open fail.
    int out = open(outFile.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (out < 0) {
        close(in);
        return false;
    }
    unsigned char buffer[8192];
    bool ok = true;
    for (;;) {
        ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // Zero is the end of the file and counts as success; a negative result is a read
            // error.
            ok = got == 0;
            break;
        }
        if (!PlainWriter::WriteAll(out, buffer, static_cast<size_t>(got))) {
            ok = false;
            break;
        }
    }
    close(in);
    if (close(out) != 0)
        ok = false;
    return ok;
}

bool PassThroughStages::WritePSdataToStdout(const std::string& jobFile, char**)
{
    PlainWriter writer(*this);
    return writer.WritePrintFileToStdout(jobFile);
}
