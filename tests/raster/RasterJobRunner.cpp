/*
 * Runs a program as a child process with chosen standard streams and collects its status, output,
 * CPU time and peak memory; the PDF and raster makers are built on that. Output normally goes to
 * unlinked temporary files rather than pipes, so a child with much to say cannot block on a full
 * pipe, and it is read back after the child has ended. The makers put their files in a TempDir,
 * which deletes its tree when destroyed, so returned paths are valid only as long as that object
 * lives.
 */
#include "RasterJobRunner.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace rastertest {

namespace {

// Callback for nftw; a non-zero result, as when remove fails, stops the walk.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}

// Reads from offset 0 with pread, which leaves the file offset alone. The child shares that offset
// through its inherited descriptor, so moving it while the child runs would misplace the child's
// next write.
std::string ReadFd(int fd)
{
    std::string text;
    char buf[65536];
    off_t at = 0;
    ssize_t n;
    while ((n = pread(fd, buf, sizeof buf, at)) > 0) {
        text.append(buf, static_cast<size_t>(n));
        at += n;
    }
    return text;
}

int TempFile()
{
    char path[] = "/tmp/zrl-run-XXXXXX";
    int fd = mkstemp(path);
    // The name goes at once; the data lives until the last descriptor is closed, so no file stays
    // behind even if the test crashes.
    if (fd >= 0)
        unlink(path);
    return fd;
}

}  // namespace

TempDir::TempDir()
{
    char tmpl[] = "/tmp/zrl-raster-XXXXXX";
    const char* p = mkdtemp(tmpl);
    // When mkdtemp fails the path stays empty, and the destructor then removes nothing.
    path_ = p != nullptr ? p : "";
}

TempDir::~TempDir()
{
    // FTW_DEPTH visits the content before its directory, as remove needs an empty one; FTW_PHYS
    // keeps the walk from following symbolic links out of the tree.
    if (!path_.empty())
        nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// Names come in readdir's order, unsorted. A directory that cannot be opened gives the same empty
// list as an empty one.
std::vector<std::string> DirEntries(const std::string& path)
{
    std::vector<std::string> names;
    DIR* d = opendir(path.c_str());
    if (d == nullptr)
        return names;
    while (struct dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    closedir(d);
    return names;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options)
{
    ProcessResult result;
    int out = TempFile();
    int err = TempFile();
    int outPipe[2] = {-1, -1};
    int inPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    if (options.stderrPipe && pipe(errPipe) != 0)
        return result;
    if (options.closedStdout && pipe(outPipe) != 0)
        return result;
    if (options.feeder && pipe(inPipe) != 0)
        return result;
    // All strings are in place before envp takes pointers to them, since a growing vector could
    // move them. Doing this before fork also spares the child any allocation.
    std::vector<std::string> envText;
    for (const auto& kv : options.env)
        envText.push_back(kv.first + "=" + kv.second);
    std::vector<char*> args, envp;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : envText)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        int in = -1;
        if (options.feeder) {
            in = inPipe[0];
            // With its own copy of the write end open, the child would never see the end of its
            // input.
            close(inPipe[1]);
        } else
            in = open(options.stdinPath.empty() ? "/dev/null" : options.stdinPath.c_str(), O_RDONLY);
        dup2(in, 0);
        // In these two cases the child's output bypasses the temporary file, so the parent's
        // descriptor reads back nothing and stdoutBytes stays empty.
        if (options.discardStdout)
            out = open("/dev/null", O_WRONLY);
        else if (!options.stdoutPath.empty())
            out = open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(options.closedStdout ? outPipe[1] : out, 1);
        if (options.closedStdout)
            close(outPipe[0]);
        dup2(options.stderrPipe ? errPipe[1] : err, 2);
        if (options.stderrPipe) {
            close(errPipe[0]);
            close(errPipe[1]);
        }
        // An ignored signal stays ignored across execve, and the parent ignores SIGPIPE once a
        // feeder has been used; the program should start with the default.
        signal(SIGPIPE, SIG_DFL);
        execve(args[0], args.data(), envp.data());
        // Reached only if execve fails. 127 is the shell's status for a command not found, and
        // _exit skips the parent's exit handlers and unflushed stdio buffers.
        _exit(127);
    }
    std::string piped;
    std::thread errReader;
    if (options.stderrPipe) {
        // The reader sees end of file only when every write end is closed, this one included.
        close(errPipe[1]);
        // A thread drains the pipe while the child runs, because a full pipe would block the child
        // and wait4 would then never return.
        errReader = std::thread([&piped, fd = errPipe[0]] {
            char buf[4096];
            ssize_t n;
            while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
                if (n > 0)
                    piped.append(buf, static_cast<size_t>(n));
            close(fd);
        });
    }
    if (options.closedStdout) {
        close(outPipe[1]);
        close(outPipe[0]);  // nobody reads: writes fail with EPIPE
    }
    if (options.feeder) {
        close(inPipe[0]);
        // A child that ends early must give the feeder EPIPE instead of killing the test process.
        // The setting stays in force after this call.
        signal(SIGPIPE, SIG_IGN);
        // The feeder writes to the descriptor but leaves closing it to the next line. Its callback
        // returns the error output so far, from the temporary file, so with stderrPipe it yields
        // nothing.
        options.feeder(pid, inPipe[1], [err] { return ReadFd(err); });
        close(inPipe[1]);
    }
    int status = 0;
    struct rusage usage;
    memset(&usage, 0, sizeof usage);
    // wait4 is repeated when a signal interrupts it; it also reports the resource use of just this
    // child.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.maxRssKb = usage.ru_maxrss;
    result.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // Death by a signal maps to 128 plus its number, as in a shell: signal 11 gives 139.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The join must come before piped is read, as the thread appends to it until end of file.
    if (errReader.joinable())
        errReader.join();
    result.stderrText = options.stderrPipe ? piped : ReadFd(err);
    std::string bytes = ReadFd(out);
    result.stdoutBytes.assign(bytes.begin(), bytes.end());
    close(out);
    close(err);
    return result;
}

std::string MakeShapesPdf(const TempDir& dir, int pages)
{
    const std::string ps = dir.File("shapes.ps");
    const std::string pdf = dir.File("shapes.pdf");
    std::ofstream f(ps);
    // Page n shifts the triangle to y = 60 + 30n and the tall bar to x = 60 + 80n: page 1 has them
    // at 90 and 140, page 3 at 150 and 300. From page 7 on the bar starts at 620, beyond the
    // 595-point sheet.
    f << "%!PS\n<< /PageSize [595 842] >> setpagedevice\n"
         "/page { /n exch def 0 setgray\n"
         "  newpath 40 700 moveto 200 0 rlineto 0 100 rlineto -200 0 rlineto closepath fill\n"
         "  newpath 400 60 n 30 mul add moveto 150 0 rlineto 0 40 rlineto closepath fill\n"
         "  newpath 300 400 60 0 360 arc fill\n"
         "  n { newpath 60 n 80 mul add 200 moveto 20 0 rlineto 0 300 rlineto -20 0 rlineto closepath fill } repeat\n"
         "  newpath 2 2 moveto 30 0 rlineto 0 12 rlineto closepath fill\n"
         "  showpage } def\n";
    for (int i = 1; i <= pages; ++i)
        f << i << " page\n";
    // Closing flushes the PostScript to disk before Ghostscript opens it.
    f.close();
    ProcessOptions o;
    o.env = {{"PATH", "/usr/bin:/bin"}};
    ProcessResult r =
        RunProcess({"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-o", pdf, ps}, o);
    return r.status == 0 ? pdf : std::string();
}

std::string MakeRaster(const TempDir& dir, const std::string& pdf, const std::string& ppd, const std::string& options,
                       const std::string& name)
{
    ProcessOptions o;
    o.env = {{"PATH", "/usr/bin:/bin"},
             {"PPD", ppd},
             {"CONTENT_TYPE", "application/pdf"},
             {"FINAL_CONTENT_TYPE", "application/vnd.cups-raster"}};
    // The whole raster is held in memory before it is written out, so a failed run leaves no file
    // under that name.
    ProcessResult r = RunProcess({"/usr/lib/cups/filter/gstoraster", "1", "user", "title", "1", options, pdf}, o);
    if (r.status != 0 || r.stdoutBytes.empty())
        return std::string();
    const std::string path = dir.File(name);
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(r.stdoutBytes.data()), static_cast<std::streamsize>(r.stdoutBytes.size()));
    return f ? path : std::string();
}

std::vector<RasterPage> ReadRaster(const std::string& path)
{
    std::vector<RasterPage> pages;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return pages;
    cups_raster_t* ras = cupsRasterOpen(fd, CUPS_RASTER_READ);
    RasterPage page;
    while (ras != nullptr && cupsRasterReadHeader2(ras, &page.header)) {
        page.pixels.assign(size_t(page.header.cupsBytesPerLine) * page.header.cupsHeight, 0);
        for (unsigned y = 0; y < page.header.cupsHeight; ++y)
            if (cupsRasterReadPixels(ras, page.pixels.data() + size_t(y) * page.header.cupsBytesPerLine,
                                     page.header.cupsBytesPerLine) == 0)
                break;
        // The page is copied, so its buffer serves again; assign sizes and clears it for the next
        // header.
        pages.push_back(page);
    }
    if (ras != nullptr)
        cupsRasterClose(ras);
    close(fd);
    return pages;
}

bool WriteRaster(const std::string& path, const std::vector<RasterPage>& pages, bool compressed)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    cups_raster_t* ras = cupsRasterOpen(fd, compressed ? CUPS_RASTER_WRITE_COMPRESSED : CUPS_RASTER_WRITE);
    bool ok = ras != nullptr;
    for (const RasterPage& p : pages) {
        if (!ok)
            break;
        cups_page_header2_t h = p.header;
        ok = cupsRasterWriteHeader2(ras, &h) != 0;
        // Starts as white (255) and is sent unchanged for each line when the page has no pixels.
        std::vector<unsigned char> line(h.cupsBytesPerLine, 255);
        for (unsigned y = 0; ok && y < h.cupsHeight; ++y) {
            if (!p.pixels.empty())
                memcpy(line.data(), p.pixels.data() + (size_t(y) * h.cupsBytesPerLine) % p.pixels.size(),
                       h.cupsBytesPerLine);
            ok = cupsRasterWritePixels(ras, line.data(), h.cupsBytesPerLine) == h.cupsBytesPerLine;
        }
    }
    if (ras != nullptr)
        cupsRasterClose(ras);
    close(fd);
    return ok;
}

cups_page_header2_t GreyHeader(unsigned widthPoints, unsigned heightPoints, unsigned dpi)
{
    cups_page_header2_t h;
    memset(&h, 0, sizeof h);
    h.HWResolution[0] = h.HWResolution[1] = dpi;
    h.PageSize[0] = widthPoints;
    h.PageSize[1] = heightPoints;
    // US Letter at 600 dpi comes out exact: 612 * 600 / 72 = 5100 by 792 * 600 / 72 = 6600 pixels.
    h.cupsWidth = widthPoints * dpi / 72;
    h.cupsHeight = heightPoints * dpi / 72;
    h.cupsBitsPerColor = 8;
    h.cupsBitsPerPixel = 8;
    h.cupsBytesPerLine = h.cupsWidth;
    h.cupsColorSpace = CUPS_CSPACE_SW;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.NumCopies = 1;
    return h;
}

std::map<std::string, std::string> FilterEnv(const std::string& ppd, const std::string& tmpdir)
{
    // RunProcess passes only the variables it is given, so PATH has to be listed here too.
    return {{"PATH", "/usr/bin:/bin"}, {"PPD", ppd}, {"TMPDIR", tmpdir}};
}

std::string SourcePath(const std::string& relative)
{
    return std::string(ZRL_SOURCE_DIR) + "/" + relative;
}

std::string BinaryPath(const std::string& relative)
{
    return std::string(ZRL_BINARY_DIR) + "/" + relative;
}

}  // namespace rastertest
