// Entry of the PostScript/PDF filter: arguments and environment, the job
// file, SIGTERM, the family dispatch and the keep-alive thread.
//
// Command line (CUPS filter convention): queue job-id user title copies
// options [file]. Exit status 0 when the job was written (or cancelled), 1
// when it is refused or fails, 255 when a temporary file for a conversion
// cannot be made.
#pragma once

#include "DeviceIdQuery.h"
#include "JobStages.h"
#include "PrintClock.h"
#include "PrinterIdentity.h"

#include <string>
#include <thread>

class JobRoad {
public:
    // clock: the pause before a refused job ends (empty members: the
    // system's).
    JobRoad(JobStages& stages, const PrinterIdentity& identity, const DeviceIdQuery& query,
            const PrintClock& clock = PrintClock());
    ~JobRoad();
    JobRoad(const JobRoad&) = delete;
    JobRoad& operator=(const JobRoad&) = delete;

    // Runs one job; every temporary file is removed before it returns.
    int Run(int argc, char** argv);

    // SIGTERM handler: marks the job cancelled.
    static void cancel_job(int signal);
    // Copies standard input into a new temporary file named in name.
    // False when the file cannot be made or written.
    static bool Copy_StdinToTempFile(std::string& name);

    void Creatpthread(char** argv);
    void Waitpthread();

private:
    int RunRoad(int argc, char** argv);
    int Refuse(const char* message);
    int ConversionFailed();
    bool WriteJob(bool plainWriter, const std::string& jobFile, char** argv);

    JobStages& stages_;
    const PrinterIdentity& identity_;
    const DeviceIdQuery& query_;
    PrintClock clock_;
    std::thread dummy_thread_;
};
