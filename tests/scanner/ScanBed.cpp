#include "ScanBed.h"
#include "ScanParams.h"

#include "ProcessEnvironment.h"
#include "ProcessRunner.h"
#include "TestJpeg.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace scanbed {

int Run(const std::vector<std::string>& argv)
{
    ProcessSpec spec;
    spec.argv = argv;
    spec.env = ProcessEnvironment();
    spec.stdoutTo = ProcessSpec::Out::Discard;
    spec.captureStderr = false;
    const ProcessResult r = ProcessRunner::Run(spec);
    // A timeout, a negative status or one of 128 and above becomes -1, so a caller sees either an
    // ordinary exit status or -1.
    return r.status >= 0 && r.status < 128 && !r.timedOut ? r.status : -1;
}

Bytes Pattern(int width, int height, int components, int seed)
{
    return TestJpeg::Pattern(width, height, components, seed);
}

void WritePnm(const std::string& path, const Bytes& pixels, int width, int height, int components)
{
    std::ofstream f(path, std::ios::binary);
    f << (components == 1 ? "P5" : "P6") << "\n" << width << " " << height << "\n255\n";
    f.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
}

bool ReadPnm(const std::string& path, Bytes& pixels, int& width, int& height, int& components)
{
    std::ifstream f(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    f >> magic >> width >> height >> maxval;
    // With a maximum of 255 each sample is one byte, which the size computed below relies on. A
    // header with a # comment fails the number extraction and is refused too.
    if (!f || maxval != 255 || (magic != "P5" && magic != "P6"))
        return false;
    // Extraction stops right behind the 255. The single whitespace byte after it must be skipped,
    // or every sample would be shifted by one.
    f.get();
    components = magic == "P5" ? 1 : 3;
    pixels.resize(static_cast<size_t>(width) * height * components);
    f.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    // A file with too few pixel bytes gives false, though pixels already has its full size by
    // then. Extra bytes at the end are ignored.
    return static_cast<size_t>(f.gcount()) == pixels.size();
}

bool MakeJpeg(const std::string& pnm, const std::string& jpeg, int quality)
{
    return Run({"cjpeg", "-quality", std::to_string(quality), "-outfile", jpeg, pnm}) == 0;
}

bool Djpeg(const std::string& jpeg, int components, Bytes& pixels, int& width, int& height)
{
    // Derived from the JPEG's name, so page.jpg is decoded to page.jpg.djpeg.pnm, which is removed
    // again after reading.
    std::string out = jpeg + ".djpeg.pnm";
    std::vector<std::string> argv = {"djpeg", "-pnm"};
    if (components == 1)
        argv.push_back("-grayscale");
    argv.insert(argv.end(), {"-outfile", out, jpeg});
    if (Run(argv) != 0)
        return false;
    int c = 0;
    bool ok = ReadPnm(out, pixels, width, height, c);
    unlink(out.c_str());
    // djpeg writes a grey JPEG as P5 even when 3 components were asked for; the comparison turns
    // that into a failure.
    return ok && c == components;
}

Bytes ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& data)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

StandIn::StandIn() = default;

StandIn::~StandIn()
{
    Stop();
}

bool StandIn::Start(const std::vector<std::string>& args, const std::string& script)
{
    mkdir("/tmp/scanbed", 0700);
    m_log = "/tmp/scanbed/standin.log";
    unlink(m_log.c_str());
    const std::string ready = "/tmp/scanbed/standin.ready";
    // A ready file left by an earlier run would end the wait below before the new process listens,
    // and an old log would add its requests to the new ones.
    unlink(ready.c_str());
    // The system's interpreter when there is one: a version manager's shim
    // on PATH can take seconds to start.
    const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    std::vector<std::string> argv = {python,    std::string(ZRL_SOURCE_DIR) + "/tests/scanner/" + script,
                                     "--host",  "127.0.0.1",
                                     "--port",  "9200",
                                     "--log",   m_log,
                                     "--ready", ready};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessSpec spec;
    spec.argv = argv;
    spec.env = ProcessEnvironment();
    spec.stdoutTo = ProcessSpec::Out::Discard;
    spec.timeout = std::chrono::milliseconds(0);  // runs until Stop
    m_process = std::make_unique<ProcessRunner>();
    if (!m_process->Start(spec)) {
        m_process.reset();
        return false;
    }
    // Up to 30 s: on a loaded machine the interpreter alone can take seconds
    // to start. A stand-in that fails says so on standard error, which ends
    // the wait.
    for (int i = 0; i < 1200; ++i) {
        if (access(ready.c_str(), F_OK) == 0)
            return true;
        if (m_process->WaitForErr("\n", std::chrono::milliseconds(25)))
            break;
    }
    Stop();
    return false;
}

bool StandIn::StartJobs(const std::vector<std::vector<std::string>>& jobs)
{
    mkdir("/tmp/scanbed", 0700);
    const std::string path = "/tmp/scanbed/standin.jobs";
    std::string text;
    // Each job becomes a JSON array on a line of its own: the arguments --page and a.jpg give
    // ["--page", "a.jpg"]. Only quotes and backslashes are escaped, so arguments must not contain
    // newlines or other control characters.
    for (const auto& job : jobs) {
        text += "[";
        for (size_t i = 0; i < job.size(); ++i) {
            text += i == 0 ? "\"" : ", \"";
            for (char ch : job[i]) {
                if (ch == '"' || ch == '\\')
                    text += '\\';
                text += ch;
            }
            text += "\"";
        }
        text += "]\n";
    }
    WriteFile(path, Bytes(text.begin(), text.end()));
    return Start({"--jobs", path});
}

// Can be called repeatedly, and the destructor calls it as well: once m_process is reset there is
// nothing left to do. m_log is kept, so Requests still works afterwards.
void StandIn::Stop()
{
    if (m_process != nullptr) {
        m_process->Signal(SIGTERM);
        m_process->Wait();
        m_process.reset();
    }
}

namespace {

// Value of a JSON field written by the stand-in: "key": 123 or "key": "text".
std::string Field(const std::string& line, const std::string& key)
{
    // The match is literal, with exactly one space after the colon. In {"message": 7, "payload":
    // "0a"} the key message gives 7 and payload gives 0a; a missing key gives an empty string.
    // Escapes inside a text are not interpreted.
    std::string k = "\"" + key + "\": ";
    size_t p = line.find(k);
    if (p == std::string::npos)
        return "";
    p += k.size();
    if (line[p] == '"') {
        size_t e = line.find('"', p + 1);
        return line.substr(p + 1, e - p - 1);
    }
    size_t e = line.find_first_of(",}", p);
    return line.substr(p, e - p);
}

}  // namespace

std::vector<Request> StandIn::Requests() const
{
    std::vector<Request> out;
    std::ifstream f(m_log);
    std::string line;
    while (std::getline(f, line)) {
        Request r;
        r.message = static_cast<unsigned>(std::stoul(Field(line, "message")));
        const std::string connection = Field(line, "connection");
        r.connection = connection.empty() ? 0u : static_cast<unsigned>(std::stoul(connection));
        std::string hex = Field(line, "payload");
        // Two hex digits make one byte: 07ff gives 7 and 255. A single digit left at the end is
        // dropped.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            r.payload.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        out.push_back(r);
    }
    return out;
}

std::vector<uint32_t> StandIn::LastSettings() const
{
    // ~0u stands for any connection in the overload below.
    return LastSettings(~0u);
}

std::vector<uint32_t> StandIn::LastSettings(unsigned connection) const
{
    std::vector<uint32_t> words;
    for (const auto& r : Requests()) {
        // Only a message 7 with exactly 100 payload bytes counts, which gives 25 words. Each match
        // replaces the words of the one before, so the last one remains.
        if (r.message != 7 || r.payload.size() != 100 || (connection != ~0u && r.connection != connection))
            continue;
        words.clear();
        // The payload is big-endian: the bytes 00 00 01 2C become 300 on any host.
        for (size_t i = 0; i < 100; i += 4)
            words.push_back((uint32_t(r.payload[i]) << 24) | (uint32_t(r.payload[i + 1]) << 16) |
                            (uint32_t(r.payload[i + 2]) << 8) | r.payload[i + 3]);
    }
    return words;
}

// T is deduced from the pointer passed in, so the cast follows the declaration in Lld. Nothing
// checks that against the library: a changed signature there must be changed in Lld by hand.
template <typename T>
static bool Sym(void* lib, const char* name, T& fn)
{
    fn = reinterpret_cast<T>(dlsym(lib, name));
    return fn != nullptr;
}

bool Lld::Load(const char* path)
{
    // RTLD_LOCAL keeps the symbols of two builds loaded in one process apart, and RTLD_NOW makes
    // an unresolved function fail here and not in the middle of a scan.
    lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr)
        return false;
    // Stops at the first missing function and leaves the later pointers null, so nothing may be
    // called after a false result.
    return Sym(lib, "lld_open_device", open_device) && Sym(lib, "lld_close_device", close_device) &&
           Sym(lib, "lld_set_scan_param", set_scan_param) && Sym(lib, "lld_get_scan_param", get_scan_param) &&
           Sym(lib, "lld_start_scan", start_scan) && Sym(lib, "lld_read_scan", read_scan) &&
           Sym(lib, "lld_cancel_scan", cancel_scan) && Sym(lib, "lld_get_adf_status", get_adf_status) &&
           Sym(lib, "lld_set_jpegtool_path", set_jpegtool_path) &&
           Sym(lib, "lld_get_device_ability", get_device_ability) && Sym(lib, "lld_reset_timeout", reset_timeout);
}

// Devices must be closed before this, as the function pointers lead nowhere once the library is
// unloaded.
Lld::~Lld()
{
    if (lib != nullptr)
        dlclose(lib);
}

tagDevice StandInDevice()
{
    tagDevice d;
    memset(&d, 0, sizeof(d));
    snprintf(d.DeviceName, sizeof(d.DeviceName), "ZR-MFP07");
    snprintf(d.DeviceAddr, sizeof(d.DeviceAddr), "127.0.0.1");
    d.ConnectType = ZRL_CONNECT_NET;
    d.PlatformType = 7;
    return d;
}

ScanParameter Params(int scanSrc, int colorMode, int res, unsigned width, unsigned height, unsigned startX,
                     unsigned startY)
{
    return MakeScanParams<ScanParameter>(scanSrc, colorMode, res, width, height, startX, startY);
}

JobResult ReadJob(const Lld& lld, DeviceHandle h, unsigned bufferSize, unsigned timeoutMs)
{
    JobResult res;
    Bytes buf(bufferSize);
    Page* page = nullptr;
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        // Checked between reads only, so a read that blocks can overrun the limit. The library's
        // codes are UINT8, so -2 cannot be mistaken for one of them.
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeoutMs)) {
            res.final = -2;
            break;
        }
        UINT32 got = 0;
        UINT8 pageEnd = 0, jobEnd = 0;
        int r = lld.read_scan(h, buf.data(), bufferSize, &got, &pageEnd, &jobEnd);
        // Nothing to deliver yet: ask again, with the time limit still checked at the top of the
        // loop.
        if (r == 255)
            continue;
        // This result carries a page description in place of pixels, so bufferSize must be at
        // least sizeof(TagPageInfo).
        if (r == 243) {
            res.events.push_back(243);
            res.pages.emplace_back();
            // Taken anew for every page, because emplace_back may move the earlier pages and leave
            // an old pointer dangling.
            page = &res.pages.back();
            memcpy(&page->info, buf.data(), sizeof(TagPageInfo));
            // Room for the page as described (bounded: the description is
            // the library's output under test), so that large pages are not
            // copied again at every growth of the buffer.
            page->data.reserve(
                std::min<size_t>(static_cast<size_t>(page->info.BytesPerLine) * page->info.Lines, size_t(256) << 20));
            continue;
        }
        if (r != 0) {
            res.events.push_back(r);
            res.final = r;
            break;
        }
        // Stored before the end flags are looked at, since the call that ends a page or job may
        // also bring its last bytes.
        if (got > 0) {
            res.events.push_back(0);
            if (page != nullptr)
                page->data.insert(page->data.end(), buf.begin(), buf.begin() + got);
        }
        // The job end comes first: when both flags are set only 242 is recorded, so the last page
        // has no 241 of its own.
        if (jobEnd) {
            res.events.push_back(242);
            res.final = 242;
            break;
        }
        if (pageEnd)
            res.events.push_back(241);
    }
    return res;
}

std::vector<int> Compact(const std::vector<int>& events)
{
    std::vector<int> out;
    // Drops a 0 only when the last kept event is also 0, so 0, 0, 241, 0 becomes 0, 241, 0. Other
    // repeated codes stay.
    for (int e : events)
        if (!(e == 0 && !out.empty() && out.back() == 0))
            out.push_back(e);
    return out;
}

}  // namespace scanbed
