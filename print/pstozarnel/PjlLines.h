// The PJL SET lines the filter adds to a job: owner, job id, job name, pin
// printing, delayed printing, resolution and borderless paper. Each builder
// returns complete lines (an empty text means no line). Job texts placed in
// quoted values lose double quotes and every control byte, so a value can
// neither end its line early nor carry an ESC (a UEL would end the PJL job)
// into the printer stream.
//
// Two builds share this code: the second form (pstoZarnelB) always writes
// "@PJL SET JOBNAME=..." and the quoted "@PJL SET JOBPASSWORD=...", where the
// first writes the KQ6634 forms "@PJL SET JOB NAME=..." and the unquoted
// "@PJL SET JOB PASSWORD=..." for that family.
#pragma once

#include <string>

class PjlLines {
public:
    explicit PjlLines(bool secondForm, std::string hostName = LocalHostName());

    static std::string LocalHostName();
    // A job text as a quoted PJL value may hold it: without double quotes
    // and control bytes.
    static std::string QuotedValue(const std::string& text);
    // The job id as a number (CUPS job ids are positive integers).
    static std::string JobId(const char* text);

    // "@PJL SET JOBOWNER=\"zr<host>\"\n", the value cut to its last 63 characters.
    std::string GetJobownerPJL() const;
    // "@PJL SET JOBOWNER=\"<host>\"\n".
    std::string HostOwnerLine() const;
    std::string JobIdLine(char** argv) const;
    std::string JobIdValueLine(char** argv) const;
    std::string GetjobnamePJL(char** argv) const;

    // Locked pin printing asked; the PIN (digits only) is appended to pin.
    // False also when the PIN cannot be sent (see UnsendablePinOption).
    static bool ispinPrint(const char* options, std::string& pin);
    // Locked pin printing asked, but a PIN option's value starts with
    // something other than a digit: that option's name (such a job must not
    // print); empty otherwise.
    static std::string UnsendablePinOption(const char* options);
    // Line modes: owner (when ownerFlag is 1), PINJOBNAME and password lines.
    std::string GetPinPrintPJL(char** argv, int ownerFlag) const;
    // Block mode: owner, PINJOBNAME and the quoted password line.
    std::string PinPrintBlockPJL(char** argv) const;

    // Delayed printing asked; "hours:minutes" is appended to time.
    static bool isDelayPrint(const char* options, std::string& time);
    static std::string DelayPrintPJL(char** argv);

    static std::string GetResolutionPJL(char** argv);

    static bool isBorderlessPrint(const char* options, std::string& paper);
    static std::string BorderlessPrintPJL(char** argv);

private:
    bool secondForm_;
    std::string hostName_;
};
