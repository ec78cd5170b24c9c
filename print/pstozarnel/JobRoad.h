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
#include "PrinterIdentity.h"

#include <functional>
#include <string>
#include <thread>

class JobRoad {
public:
    using SleepFn = std::function<void(unsigned int milliseconds)>;

    JobRoad(JobStages& stages, const PrinterIdentity& identity, const DeviceIdQuery& query,
            SleepFn sleep = DefaultSleep);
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

    static void DefaultSleep(unsigned int milliseconds);

private:
    int RunRoad(int argc, char** argv);
    int Refuse(const char* message);
    int ConversionFailed();
    bool WriteJob(bool plainWriter, const std::string& jobFile, char** argv);

    JobStages& stages_;
    const PrinterIdentity& identity_;
    const DeviceIdQuery& query_;
    SleepFn sleep_;
    std::thread dummy_thread_;
};
