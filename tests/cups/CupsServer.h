// A private CUPS scheduler for integration tests: its own ServerRoot,
// spool, temporary, cache, state and log directories and a Unix-domain
// socket, all under one temporary directory. The scheduler's ServerBin is
// the package's installed tree (cmake --install into a DESTDIR), with
// CUPS's own filters linked in beside the package's filters and the test
// backend "zrltest". The scheduler is started and stopped by its PID.
//
// The caller provides the isolation (private mount and network namespace,
// private /tmp); the scheduler listens on its socket only.
#pragma once

#include "ProcessRunner.h"
#include "TempDir.h"

#include <memory>

#include <cups/ipp.h>

#include <string>
#include <vector>

class CupsServer {
public:
    struct Settings {
        std::string buildDir;              // the build tree to install
        std::string backend;               // the test backend program
        std::vector<std::string> passEnv;  // variables the filters get from the test's environment
    };

    explicit CupsServer(Settings settings);
    ~CupsServer();
    CupsServer(const CupsServer&) = delete;
    CupsServer& operator=(const CupsServer&) = delete;

    // Installs the package, writes the configuration and starts cupsd.
    bool Start(std::string* error);
    // SIGTERM to the scheduler's PID and wait for it.
    void Stop();

    // A queue with the PPD; its device writes into OutputDir(name).
    bool AddQueue(const std::string& name, const std::string& ppd, std::string* error);
    std::string OutputDir(const std::string& queue) const { return work_ + "/out/" + queue; }

    // Prints a file with lp; the job id, or 0 (error set).
    int Print(const std::string& queue, const std::string& file, const std::vector<std::string>& options,
              const std::string& title, std::string* error);
    bool Cancel(int jobId, std::string* error);
    // Current state of a job (0 when unknown).
    ipp_jstate_t JobState(int jobId) const;
    // The job's state message (job-printer-state-message): the last message
    // of its filters that the scheduler shows the user ("" when none).
    std::string JobStateMessage(int jobId) const;
    // Waits until the job has ended (canceled, aborted or completed) or
    // stopped; returns its state, or 0 after the deadline.
    ipp_jstate_t WaitForJobEnd(int jobId, int seconds) const;

    // Lines of the scheduler's log that belong to the job.
    std::vector<std::string> JobLog(int jobId) const;
    std::string ErrorLog() const;

    const std::string& work() const { return work_; }
    // Where the scheduler runs programs from and where the package's filters are.
    std::string ServerBin() const;
    std::string FilterDir() const { return ServerBin() + "/filter"; }
    // TMPDIR of the filters.
    std::string TempDir() const { return work_ + "/spool/tmp"; }
    std::string Socket() const { return work_ + "/cups.sock"; }

    // The environment for client commands (lp, lpadmin, cancel).
    std::vector<std::string> ClientEnv() const;

private:
    // The job's attributes (nullptr when the scheduler does not answer);
    // the caller deletes them.
    ipp_t* JobAttributes(int jobId) const;
    bool Run(const std::vector<std::string>& argv, std::string* output, std::string* error) const;
    bool Install(std::string* error);
    bool WriteConfig(std::string* error);

    Settings settings_;
    std::unique_ptr<::TempDir> dir_;
    std::string work_;
    std::string serverBin_;
    ProcessRunner cupsd_;
};
