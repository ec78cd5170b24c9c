/*
 * Runs a private cupsd under one work directory and drives it for tests. Start first installs the
 * build, which sets serverBin_, then writes configuration that names that path, launches the
 * daemon and polls its socket, so these steps cannot be reordered. Queue, print and cancel calls
 * go through Run, which executes the CUPS command-line clients with CUPS_SERVER pointing at the
 * socket. Job state is asked over IPP on a new connection per query, while job log lines are
 * filtered out of the error log file.
 */
#include "CupsServer.h"

#include <cups/cups.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

bool WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

// A missing or empty file gives an empty string, so Start can append logs to its error text
// without checking that they exist.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Connecting succeeds only once a process listens on the socket; a socket file alone is not
// enough. The connection is closed at once because it serves only as a probe.
bool CanConnect(const std::string& socketPath)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// Splits at the first '=', so a value may itself contain '='. An entry without one is dropped, and
// a later duplicate replaces an earlier one.
std::map<std::string, std::string> ToMap(const std::vector<std::string>& env)
{
    std::map<std::string, std::string> out;
    for (const std::string& entry : env) {
        size_t eq = entry.find('=');
        if (eq != std::string::npos)
            out[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    return out;
}

// The program's path on the clients' search path (the name itself when it
// is not found there).
std::string FindProgram(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return name;
    // The first executable match wins, and the list has the same order as PATH in ClientEnv.
    for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        const std::string path = std::string(dir) + "/" + name;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return name;
}

}  // namespace

CupsServer::CupsServer(Settings settings) : settings_(std::move(settings))
{
    dir_.reset(new ::TempDir("cups"));
    work_ = dir_->path();
    // The scheduler's user must reach the filters and its output directories.
    chmod(work_.c_str(), 0755);
}

CupsServer::~CupsServer()
{
    // The destructor body runs before the members are destroyed, so the scheduler is stopped while
    // dir_ and cupsd_ still exist.
    Stop();
}

std::string CupsServer::ServerBin() const
{
    return serverBin_;
}

std::vector<std::string> CupsServer::ClientEnv() const
{
    // CUPS_SERVER keeps the clients away from the system's scheduler. LANG=C keeps lp's reply in
    // the English wording that Print searches for, and HOME makes per-user CUPS settings come from
    // the work directory.
    return {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C", "CUPS_SERVER=" + Socket(), "HOME=" + work_};
}

// Needs a non-empty argv, and a non-null error for the failure case. The output is stored even
// when the command fails. Only the spec gets the resolved program path; the message shows the
// words as passed, such as "cancel 7 -> status 1: ...".
bool CupsServer::Run(const std::vector<std::string>& argv, std::string* output, std::string* error) const
{
    ProcessSpec spec;
    spec.env = ToMap(ClientEnv());
    spec.argv = argv;
    spec.argv[0] = FindProgram(argv[0]);
    ProcessResult result = ProcessRunner::Run(spec);
    const std::string& out = result.out;
    if (output != nullptr)
        *output = out;
    if (result.status != 0) {
        std::string command;
        for (const std::string& word : argv)
            command += word + " ";
        *error = command + "-> status " + std::to_string(result.status) + ": " + out + result.err;
        return false;
    }
    return true;
}

bool CupsServer::Install(std::string* error)
{
    // The system's CUPS server directory, as cups-config named it when the
    // build was configured (the package's filter directory lies in it).
    const std::string serverBin = ZRL_CUPS_SERVERBIN;
    const std::string install = work_ + "/install";
    ProcessSpec spec;
    spec.argv = {FindProgram("cmake"), "--install", settings_.buildDir, "--prefix", "/usr"};
    spec.env = {{"PATH", "/usr/bin:/bin"}, {"DESTDIR", install}};
    ProcessResult result = ProcessRunner::Run(spec);
    if (result.status != 0) {
        *error = "cmake --install failed: " + result.err;
        return false;
    }
    // DESTDIR is put in front of the absolute install path. With a server directory of
    // /usr/lib/cups, serverBin_ becomes <work>/install/usr/lib/cups.
    serverBin_ = install + serverBin;
    // CUPS's own filters and programs beside the installed ones.
    const std::string& system = serverBin;
    for (const std::string& entry : ::TempDir::Entries(system)) {
        // These two must be real directories of the private tree: filter is merged entry by entry
        // below, and backend receives only the test backend, so no system backend can be used by a
        // queue.
        if (entry == "filter" || entry == "backend")
            continue;
        symlink((system + "/" + entry).c_str(), (serverBin_ + "/" + entry).c_str());
    }
    mkdir((serverBin_ + "/backend").c_str(), 0755);
    for (const std::string& entry : ::TempDir::Entries(system + "/filter")) {
        const std::string link = serverBin_ + "/filter/" + entry;
        // A name that is already installed is kept, so the build's own filter takes precedence
        // over a system copy with the same name.
        if (access(link.c_str(), F_OK) != 0)
            symlink((system + "/filter/" + entry).c_str(), link.c_str());
    }
    const std::string backend = serverBin_ + "/backend/zrltest";
    // The backend is copied, not linked. World execute permission matters, since cupsd runs a
    // backend lacking it as root instead of as the configured user.
    if (!WriteText(backend, ReadText(settings_.backend)) || chmod(backend.c_str(), 0755) != 0) {
        *error = "cannot install the test backend";
        return false;
    }
    // Every directory from the work directory down to the filters must be
    // open to the scheduler's user.
    for (std::string dir = FilterDir(); dir.size() > work_.size(); dir = dir.substr(0, dir.rfind('/')))
        chmod(dir.c_str(), 0755);
    return true;
}

bool CupsServer::WriteConfig(std::string* error)
{
    const std::string etc = work_ + "/etc";
    // mkdir creates one level only, so /spool has to come before /spool/tmp.
    for (const char* dir : {"/etc", "/spool", "/spool/tmp", "/cache", "/state", "/log", "/out"})
        mkdir((work_ + dir).c_str(), 0755);
    // User lp must stay the account that AddQueue gives the output directories to, because the
    // backend writes there as that user.
    std::string files = "ServerRoot " + etc + "\n" + "ServerBin " + serverBin_ + "\n" +
                        "DataDir /usr/share/cups\n"
                        "DocumentRoot /usr/share/cups/doc-root\n"
                        "RequestRoot " +
                        work_ + "/spool\n" + "TempDir " + TempDir() + "\n" + "CacheDir " + work_ + "/cache\n" +
                        "StateDir " + work_ + "/state\n" + "AccessLog " + work_ + "/log/access_log\n" + "ErrorLog " +
                        work_ + "/log/error_log\n" + "PageLog " + work_ + "/log/page_log\n" + "Printcap " + etc +
                        "/printcap\n"
                        "User lp\n"
                        "Group lp\n"
                        "SystemGroup root\n"
                        "FileDevice No\n";
    // Other methods rely on these settings. Debug level with rotation off (MaxLogSize 0) keeps the
    // whole run's job messages for JobLog. PreserveJobHistory lets JobState still find a job after
    // it has ended. The open policy lets clients work without a password.
    std::string conf = "LogLevel debug\n"
                       "MaxLogSize 0\n"
                       "Listen " +
                       Socket() + "\n" +
                       "Browsing No\n"
                       "BrowseLocalProtocols none\n"
                       "DefaultShared No\n"
                       "WebInterface No\n"
                       "DefaultAuthType None\n"
                       "PreserveJobHistory Yes\n"
                       "PreserveJobFiles No\n"
                       "JobKillDelay 10\n"
                       "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                       "<Policy default>\n  <Limit All>\n    Order deny,allow\n    Allow all\n  </Limit>\n</Policy>\n"
                       "DefaultPolicy default\n";
    // PassEnv carries only the name; cupsd takes the value from its own environment, which Start
    // fills from the same list. A variable needs both to reach the filters.
    for (const std::string& name : settings_.passEnv)
        if (std::getenv(name.c_str()) != nullptr)
            conf += "PassEnv " + name + "\n";
    if (!WriteText(etc + "/cups-files.conf", files) || !WriteText(etc + "/cupsd.conf", conf)) {
        *error = "cannot write the scheduler's configuration";
        return false;
    }
    return true;
}

bool CupsServer::Start(std::string* error)
{
    if (work_.empty()) {
        *error = "no temporary directory";
        return false;
    }
    if (!Install(error) || !WriteConfig(error))
        return false;
    const std::string etc = work_ + "/etc";
    const std::string cupsdOut = work_ + "/log/cupsd.out";
    // The scheduler's environment: what PassEnv hands on, nothing else.
    ProcessSpec spec;
    // With -f cupsd stays in the foreground, so the process held by cupsd_ is the scheduler itself
    // and not a parent that exits after forking.
    spec.argv = {"cupsd", "-f", "-c", etc + "/cupsd.conf", "-s", etc + "/cups-files.conf"};
    spec.program = "/usr/sbin/cupsd";
    spec.env = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}, {"LANG", "C"}};
    for (const std::string& name : settings_.passEnv)
        if (const char* value = std::getenv(name.c_str()))
            spec.env[name] = value;
    spec.stdoutTo = ProcessSpec::Out::File;
    spec.stdoutPath = cupsdOut;
    spec.timeout = std::chrono::milliseconds(0);
    if (!cupsd_.Start(spec)) {
        *error = "cupsd: " + cupsd_.LastError();
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (CanConnect(Socket()))
            return true;
        // A scheduler that rejects its configuration exits early; this reports its output and log
        // at once instead of waiting out the 30 seconds.
        if (!cupsd_.Running()) {
            ProcessResult ended = cupsd_.Wait();
            *error = "cupsd ended at start: " + ReadText(cupsdOut) + ended.err + ReadText(work_ + "/log/error_log");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    *error = "cupsd does not answer on " + Socket();
    return false;
}

void CupsServer::Stop()
{
    if (cupsd_.Pid() > 0)
        cupsd_.Stop(SIGTERM, std::chrono::seconds(20));
}

// Changing the owner to lp normally requires root. The queue name becomes a directory name under
// /out and part of the device URI.
bool CupsServer::AddQueue(const std::string& name, const std::string& ppd, std::string* error)
{
    const std::string out = OutputDir(name);
    mkdir(out.c_str(), 0700);
    struct passwd* lp = getpwnam("lp");
    if (lp == nullptr || chown(out.c_str(), lp->pw_uid, lp->pw_gid) != 0) {
        *error = "cannot give the output directory to the scheduler's user";
        return false;
    }
    // After -p, -E enables the queue and makes it accept jobs. With abort-job a failed job ends as
    // aborted and the queue goes on, so WaitForJobEnd gets a final state.
    return Run({"lpadmin", "-p", name, "-E", "-v", "zrltest:" + out, "-P", ppd, "-o", "printer-error-policy=abort-job"},
               nullptr, error);
}

int CupsServer::Print(const std::string& queue, const std::string& file, const std::vector<std::string>& options,
                      const std::string& title, std::string* error)
{
    std::vector<std::string> argv = {"lp", "-d", queue, "-t", title};
    for (const std::string& option : options) {
        argv.push_back("-o");
        argv.push_back(option);
    }
    // Ends option parsing, so a file name starting with '-' is still taken as a file.
    argv.push_back("--");
    argv.push_back(file);
    std::string output;
    if (!Run(argv, &output, error))
        return 0;
    // "request id is <queue>-<id> (1 file(s))"
    const std::string marker = "request id is " + queue + "-";
    size_t at = output.find(marker);
    if (at == std::string::npos) {
        *error = "lp said: " + output;
        return 0;
    }
    // For queue "q1" and "request id is q1-12 (1 file(s))" the marker ends after "q1-", and atoi
    // reads 12 and stops at the space.
    return std::atoi(output.c_str() + at + marker.size());
}

bool CupsServer::Cancel(int jobId, std::string* error)
{
    return Run({"cancel", std::to_string(jobId)}, nullptr, error);
}

ipp_t* CupsServer::JobAttributes(int jobId) const
{
    http_t* http = httpConnect2(Socket().c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    if (http == nullptr)
        return nullptr;
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    // The host in this URI is not used for connecting; the request goes over the socket opened
    // above.
    const std::string uri = "ipp://localhost/jobs/" + std::to_string(jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "root");
    // cupsDoRequest frees the request, so only the response is left for the caller to delete.
    ipp_t* response = cupsDoRequest(http, request, "/");
    httpClose(http);
    return response;
}

ipp_jstate_t CupsServer::JobState(int jobId) const
{
    // IPP job states start at 3, so 0 cannot be mistaken for a real one. It stands for no answer
    // as well as for a response without job-state.
    ipp_jstate_t state = static_cast<ipp_jstate_t>(0);
    if (ipp_t* response = JobAttributes(jobId)) {
        if (ipp_attribute_t* attr = ippFindAttribute(response, "job-state", IPP_TAG_ENUM))
            state = static_cast<ipp_jstate_t>(ippGetInteger(attr, 0));
        ippDelete(response);
    }
    return state;
}

std::string CupsServer::JobStateMessage(int jobId) const
{
    std::string message;
    if (ipp_t* response = JobAttributes(jobId)) {
        if (ipp_attribute_t* attr = ippFindAttribute(response, "job-printer-state-message", IPP_TAG_TEXT))
            if (const char* text = ippGetString(attr, 0, nullptr))
                message = text;
        ippDelete(response);
    }
    return message;
}

ipp_jstate_t CupsServer::WaitForJobEnd(int jobId, int seconds) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        ipp_jstate_t state = JobState(jobId);
        // Pending, held and processing are 3 to 5; stopped, canceled, aborted and completed are 6
        // to 9. An unanswered query gives 0 and is simply retried.
        if (state >= IPP_JSTATE_STOPPED)
            return state;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return static_cast<ipp_jstate_t>(0);
}

std::string CupsServer::ErrorLog() const
{
    return ReadText(work_ + "/log/error_log");
}

std::vector<std::string> CupsServer::JobLog(int jobId) const
{
    std::vector<std::string> lines;
    std::istringstream log(ErrorLog());
    // The closing bracket is part of the tag, so job 1 does not match lines of "[Job 12]".
    const std::string tag = "[Job " + std::to_string(jobId) + "] ";
    for (std::string line; std::getline(log, line);)
        if (line.find(tag) != std::string::npos)
            lines.push_back(line);
    return lines;
}
