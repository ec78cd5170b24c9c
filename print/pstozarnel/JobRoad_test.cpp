/*
 * Runs whole filter jobs in-process with fake stages and compares exit status, stage order, output
 * and global state with expected values. The fixture prepares a temporary directory, a small
 * PostScript job and the environment; its RunRoad helper turns a list of strings into argv,
 * catches standard output in a file and replaces the pause with a counter. Recording stages keep
 * the ordered calls apart from the URI passed on the keep-alive thread. The road reports through
 * the global g_jobState, so a test that runs several cases and checks that state must reset it
 * between runs. The last test calls the standard input copy directly, without a road.
 */
#include "JobRoad.h"
#include "PsTestFiles.h"
#include "TempDir.h"

#include "JobState.h"
#include "PassThroughStages.h"
#include "TempFiles.h"

#include <gtest/gtest.h>

#include <memory>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using pstest::kPpdDir;
using pstest::ReadFile;

// Records the stages the road runs, in order, without writing anything
// (except the KQ3307 plain writer, which is the road's own).
class RecordingStages : public PassThroughStages {
public:
    // Returned by pdf2ps below. The table uses 1 for a conversion that worked and -1 for one that
    // failed, which must end the job with status 1.
    int pdf2psResult = 1;
    bool rotateResult = true;
    // With this set, a call with a3 false fails and one with a3 true passes, so a case shows which
    // of the two the road asked for.
    bool refuseA3 = false;  // custom-size check fails unless A3 is allowed

    // Joins the recorded calls with single spaces, without one at either end, so a test can
    // compare the whole order with one literal. Takes the lock because the recorder is shared with
    // the keep-alive thread.
    std::string Calls()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string all;
        for (const std::string& call : calls_)
            all += (all.empty() ? "" : " ") + call;
        return all;
    }

    // Record returns void, so the comma operator logs the call first and then yields the fake's
    // answer. The one-line stages below use the same form.
    bool is_Ubuntu_2404_System() override { return Record("ubuntu"), false; }
    // Answers 0 x 0, meaning no size from the options, which sends a KQ6634 job on to
    // Getmediasize.
    void checkmediasize(const char*, int& w, int& h) override { Record("checkmediasize"), w = h = 0; }
    // The fractional corners make rounding visible: 595.9 - 0.4 is 595.5, which gives 595 when
    // truncated but 596 when rounded.
    bool Getmediasize(const std::string&, double* box) override
    {
        Record("Getmediasize");
        box[0] = 0.4, box[1] = 0, box[2] = 595.9, box[3] = 842.2;
        return true;
    }
    // Logs the A3 permission as part of the call name, so the expected strings check the argument
    // as well as the order.
    bool isSupportCustomPageSize(const char*, const std::string&, bool a3) override
    {
        Record(std::string("custom:") + (a3 ? "A3" : "noA3"));
        return !refuseA3 || a3;
    }
    std::string GetmediasizePJL(const char*, const std::string&) override
    {
        return Record("GetmediasizePJL"), "@PJL SET PAPER=A4\n";
    }
    bool ispinPrint(const char*) override { return Record("ispinPrint"), true; }
    bool isBorderlessPrint(const char*, std::string&) override { return Record("isBorderlessPrint"), true; }
    bool isA5PageSize(const char*, const std::string&) override { return Record("isA5PageSize"), false; }
    // The copies value goes into the log: the table passes "2" as the copies argument and expects
    // "Isneedaddemptypage:2".
    bool Isneedaddemptypage(const std::string&, const char*, int copies) override
    {
        return Record("Isneedaddemptypage:" + std::to_string(copies)), true;
    }
    // Leaves the string argument untouched, so after a "conversion" the road goes on with the file
    // name it already had. That is why the KQ3307 PDF case expects the original job bytes on
    // standard output.
    int pdf2ps(char**, std::string&) override { return Record("pdf2ps"), pdf2psResult; }
    bool CreatRotateDuplex(const char*, std::string&) override { return Record("CreatRotateDuplex"), rotateResult; }
    // Unlike the other recorded stages, this one also runs the inherited version and returns its
    // result, so the road gets whatever that version does with the out file.
    bool replac_section(const std::string& in, const std::string& out) override
    {
        Record("replac_section");
        return PassThroughStages::replac_section(in, out);
    }
    bool WritePSdataToStdout(const std::string&, char**) override { return Record("WritePSdataToStdout"), true; }
    // Runs on the keep-alive thread: kept apart from the ordered calls.
    void dummy_send_tread(const std::string& uri) override
    {
        // Shares the mutex with the ordered calls, but appends to its own string: the thread's
        // timing is not fixed, and mixing its entry into calls_ would make the expected order
        // unstable.
        std::lock_guard<std::mutex> lock(mutex_);
        keepAlive_ += (keepAlive_.empty() ? "" : " ") + uri;
    }
    std::string KeepAlive()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return keepAlive_;
    }

private:
    // The single place where calls_ grows. It takes the lock itself, and the mutex is not
    // recursive, so a caller must not already hold it.
    void Record(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::string keepAlive_;
};

// Stands in for the printer's answer to a device ID query. An empty ID gives result 0, like a
// printer that does not answer, and a non-empty one gives 1.
class FakeQuery : public DeviceIdQuery {
public:
    explicit FakeQuery(std::string id) : id_(std::move(id)) {}
    unsigned char query1284info(std::string& deviceId) const override
    {
        deviceId = id_;
        return id_.empty() ? 0 : 1;
    }

private:
    std::string id_;
};

// Builds a device ID in the layout the identity tables are matched against: Id("KQ6610") gives
// "MFG:Zarnel;CMD:PJL;MDL:KQ6610 series;CLS:PRINTER;".
std::string Id(const char* model)
{
    return std::string("MFG:Zarnel;CMD:PJL;MDL:") + model + " series;CLS:PRINTER;";
}

// The temporary stream closes at the end of the statement, so the file is complete on return.
// Binary mode and the string's own length keep NUL and control bytes, which the standard input
// cases depend on.
void WriteFile(const std::string& path, const std::string& data)
{
    std::ofstream(path, std::ios::binary) << data;
}

// One row of the dispatch table: the first fields set up the printer and the job, and status,
// calls and keepAlive are the expected results. A null ppd leaves PPD unset; pdf sets
// FINAL_CONTENT_TYPE to application/pdf. calls must match the recorded text exactly, including the
// single spaces.
struct RoadCase {
    const char* name;
    const char* ppd;
    std::string deviceId;
    bool pdf;
    const char* options;
    const char* title;
    int pdf2psResult;
    bool refuseA3;
    int status;
    const char* calls;
    const char* keepAlive;  // URI the keep-alive thread got, "" when none
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// RoadCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const RoadCase& c, std::ostream* os)
{
    *os << c.name;
}

// Holds the environment and files the tests share. PPD is left for each test to set, since it
// selects the printer family.
class JobRoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The directory must exist before TMPDIR names it, so that temporary files made by the
        // road land inside it and go away with it.
        tempDir_.reset(new TempDir("jobroad"));
        dir_ = tempDir_->path();
        setenv("TMPDIR", dir_.c_str(), 1);
        setenv("DEVICE_URI", "usb://Zarnel/KQ?serial=42", 1);
        // Clears a value inherited from the caller's environment; without this a PostScript case
        // could run as a PDF job.
        unsetenv("FINAL_CONTENT_TYPE");
        g_jobState.Reset();
        job_ = dir_ + "/job.ps";
        WriteFile(job_, "%!PS-Adobe-3.0\n%%Page: 1 1\nshowpage\n");
    }
    // The environment belongs to the whole process, so each variable the tests set is removed
    // here. The NoPpd case depends on PPD not surviving from an earlier test.
    void TearDown() override
    {
        tempDir_.reset();
        unsetenv("TMPDIR");
        unsetenv("DEVICE_URI");
        unsetenv("PPD");
        unsetenv("FINAL_CONTENT_TYPE");
    }

    // Runs the road with stdout into a file; returns the exit status.
    int RunRoad(JobStages& stages, const PrinterIdentity& identity, const DeviceIdQuery& query,
                std::vector<std::string> args, std::string* output = nullptr)
    {
        // The pointers refer to the characters of args, which is a by-value copy, so they stay
        // valid for the run and are writable like main's argv. An empty argument is fine too:
        // &arg[0] then points at its terminating NUL.
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(&arg[0]);
        // Closes the array with a null pointer as main's argv has; the count passed to Run leaves
        // it out.
        argv.push_back(nullptr);
        std::string outPath = dir_ + "/stdout";
        // Redirects descriptor 1 itself, not just the stdio stream, so output written with write()
        // is caught as well. The saved copy is needed to give the test program its own output
        // back.
        int saved = dup(1);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        close(out);
        // The first clock member stays empty and so uses the system's. The second adds the
        // requested milliseconds to slept_ and returns at once, so a refused job does not hold up
        // the tests.
        JobRoad road(stages, identity, query, PrintClock{nullptr, [this](unsigned int ms) { slept_ += ms; }});
        int status = road.Run(static_cast<int>(args.size()), argv.data());
        // Must come before descriptor 1 is restored: text still in the stdio buffer would
        // otherwise end up in the test program's output and be missing from the file.
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
        if (output != nullptr)
            *output = ReadFile(outPath);
        unlink(outPath.c_str());
        return status;
    }

    std::unique_ptr<TempDir> tempDir_;
    std::string dir_;
    std::string job_;
    // Sum of the milliseconds asked for by every run in one test. The fixture is new for each
    // test, so it starts at 0.
    unsigned int slept_ = 0;
};

// Adds the RoadCase parameter to the shared fixture, so the TEST_F tests can use that fixture
// without one.
class JobRoadTableTest : public JobRoadTest, public ::testing::WithParamInterface<RoadCase> {};

}  // namespace

// Runs one table row with the job file named on the command line and two copies, then checks
// status, stage order, keep-alive URI, output and pause together.
TEST_P(JobRoadTableTest, DispatchesByFamily)
{
    const RoadCase& c = GetParam();
    if (c.ppd != nullptr)
        setenv("PPD", (kPpdDir + c.ppd).c_str(), 1);
    if (c.pdf)
        setenv("FINAL_CONTENT_TYPE", "application/pdf", 1);
    RecordingStages stages;
    stages.pdf2psResult = c.pdf2psResult;
    stages.refuseA3 = c.refuseA3;
    PrinterIdentity identity;
    FakeQuery query(c.deviceId);
    std::string output;
    int status = RunRoad(stages, identity, query, {"queue", "12", "user", c.title, "2", c.options, job_}, &output);
    EXPECT_EQ(c.status, status);
    EXPECT_EQ(c.calls, stages.Calls());
    EXPECT_EQ(c.keepAlive, stages.KeepAlive());
    // The spaces on both sides matter: they keep "GetmediasizePJL", which the KQ5581 and KQ8846
    // rows also contain, from matching.
    if (std::string(c.calls).find(" Getmediasize ") != std::string::npos) {
        // Box 0.4 0 595.9 842.2: differences truncated toward zero.
        EXPECT_EQ(595, g_jobState.width);
        EXPECT_EQ(842, g_jobState.height);
    }
    // Only the KQ3307 plain writer writes here: the job unchanged.
    bool plain = std::string(c.keepAlive) != "" &&
                 std::string(c.calls).find("WritePSdataToStdout") == std::string::npos && c.status == 0;
    EXPECT_EQ(plain ? ReadFile(job_) : std::string(), output);
    // A refused job pauses for 1000 ms before it ends; a failed conversion also gives status 1 but
    // does not pause. The presence of pdf2ps in the expected calls tells the two apart.
    EXPECT_EQ(c.status == 1 && std::string(c.calls).find("pdf2ps") == std::string::npos ? 1000u : 0u, slept_);
    // The named job file stays in place; nothing else is left behind.
    EXPECT_EQ(0, access(job_.c_str(), F_OK));
    // The file named by the caller must not be registered as a temporary file, because registered
    // files are deleted at the end of the job.
    EXPECT_FALSE(TempFiles::IsOwned(job_));
}

// Rows vary one condition at a time. An empty device ID is accepted and the PPD decides; a foreign
// ID is refused even with a supported PPD, and so is a missing PPD with a good ID. replac_section
// is expected when a KQ5581 PDF job has a slash in its title, but not for a plain title or a
// PostScript job. KQ5581 asks for the custom size with A3 allowed and so passes with refuseA3 set,
// while KQ8846 asks without it and is refused. The last argument names the tests, so names must be
// unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Table, JobRoadTableTest,
    ::testing::Values(RoadCase{"OtherPs", "zr-other.ppd", Id("ZR1001"), false, "", "t", 1, false, 0,
                               "ubuntu WritePSdataToStdout", ""},
                      RoadCase{"OtherPdfUnconverted", "zr-other.ppd", "", true, "", "a/b", 1, false, 0,
                               "ubuntu WritePSdataToStdout", ""},
                      RoadCase{"Kq2275Ps", "zr-kq2275.ppd", "", false, "Collate", "t", 1, false, 0,
                               "ubuntu checkmediasize custom:noA3 isA5PageSize WritePSdataToStdout", ""},
                      RoadCase{"Kq6634Ps", "zr-other.ppd", Id("KQ6610"), false, "", "t", 1, false, 0,
                               "ubuntu checkmediasize Getmediasize custom:noA3 GetmediasizePJL ispinPrint isA5PageSize "
                               "WritePSdataToStdout",
                               ""},
                      RoadCase{"Kq6634Pdf", "zr-kq6634.ppd", "", true, "", "t", 1, false, 0,
                               "ubuntu checkmediasize Getmediasize custom:noA3 GetmediasizePJL ispinPrint "
                               "Isneedaddemptypage:2 pdf2ps isA5PageSize WritePSdataToStdout",
                               ""},
                      RoadCase{"Kq6634PdfConversionFails", "zr-kq6634.ppd", "", true, "", "t", -1, false, 1,
                               "ubuntu checkmediasize Getmediasize custom:noA3 GetmediasizePJL ispinPrint "
                               "Isneedaddemptypage:2 pdf2ps",
                               ""},
                      RoadCase{"Kq6634CustomRefused", "zr-kq6634.ppd", "", false, "", "t", 1, true, 1,
                               "ubuntu checkmediasize Getmediasize custom:noA3", ""},
                      RoadCase{"Vj5468", "zr-vj5468.ppd", "", false, "Collate=True", "t", 1, false, 0,
                               "ubuntu WritePSdataToStdout", ""},
                      RoadCase{"Kq3307Ps", "zr-kq3307.ppd", "", false, "", "t", 1, false, 0, "ubuntu",
                               "usb://Zarnel/KQ?serial=42"},
                      RoadCase{"Kq3307Pdf", "zr-other.ppd", Id("KQ3310"), true, "", "t", 1, false, 0,
                               "ubuntu CreatRotateDuplex pdf2ps", "usb://Zarnel/KQ?serial=42"},
                      RoadCase{"Kq3307PdfConversionFails", "zr-kq3307.ppd", "", true, "", "t", -1, false, 1,
                               "ubuntu CreatRotateDuplex pdf2ps", ""},
                      RoadCase{"Kq5581PdfSlashTitle", "zr-kq5581.ppd", "", true, "Collate", "dir/name.pdf", 1, true, 0,
                               "ubuntu custom:A3 isBorderlessPrint GetmediasizePJL pdf2ps "
                               "replac_section WritePSdataToStdout",
                               "usb://Zarnel/KQ?serial=42"},
                      RoadCase{"Kq5581PdfPlainTitle", "zr-kq5581.ppd", "", true, "", "name.pdf", 1, false, 0,
                               "ubuntu custom:A3 isBorderlessPrint GetmediasizePJL pdf2ps "
                               "WritePSdataToStdout",
                               "usb://Zarnel/KQ?serial=42"},
                      RoadCase{"Kq5581PsSlashTitle", "zr-kq5581.ppd", "", false, "", "dir/name", 1, false, 0,
                               "ubuntu custom:A3 isBorderlessPrint GetmediasizePJL "
                               "WritePSdataToStdout",
                               "usb://Zarnel/KQ?serial=42"},
                      RoadCase{"Kq8846A3Refused", "zr-kq8846.ppd", "", false, "PageSize=A3", "t", 1, true, 1,
                               "ubuntu custom:noA3", ""},
                      RoadCase{"Kq8846Pdf", "zr-other.ppd", Id("KQ8846"), true, "", "t", 1, false, 0,
                               "ubuntu custom:noA3 isBorderlessPrint GetmediasizePJL pdf2ps "
                               "WritePSdataToStdout",
                               "usb://Zarnel/KQ?serial=42"},
                      RoadCase{"Unsupported", "zr-unsupported.ppd", "", false, "", "t", 1, false, 1, "ubuntu", ""},
                      RoadCase{"UnsupportedId", "zr-other.ppd", "MFG:Acme;MDL:KQ6610 series;CLS:PRINTER;", false, "",
                               "t", 1, false, 1, "ubuntu", ""},
                      RoadCase{"NoPpd", nullptr, Id("ZR1001"), false, "", "t", 1, false, 1, "ubuntu", ""}),
    [](const ::testing::TestParamInfo<RoadCase>& info) { return std::string(info.param.name); });

// Checks that one family flag is set per printer and where the collate option ends up. For the
// KQ2275, KQ6634 and VJ5468 rows collating sets iscollate and takes copies from the argument, here
// 2; without it copies stays 0. KQ5581 sets is5581collate instead and leaves both others at 0.
TEST_F(JobRoadTest, FamilyFlagsAndCollate)
{
    struct Case {
        const char* ppd;
        const char* options;
        unsigned char kq2275, vj5468, kq6634, kq5581, kq8846, iscollate, is5581collate;
        int copies;
    } cases[] = {
        {"zr-kq2275.ppd", "Collate", 1, 0, 0, 0, 0, 1, 0, 2},
        {"zr-kq2275.ppd", "Collate=False", 1, 0, 0, 0, 0, 0, 0, 0},
        {"zr-kq6634.ppd", "multiple-document-handling=separate-documents-collated-copies", 0, 0, 1, 0, 0, 1, 0, 2},
        {"zr-vj5468.ppd", "noCollate", 0, 1, 0, 0, 0, 0, 0, 0},
        {"zr-vj5468.ppd", "collate=true", 0, 1, 0, 0, 0, 1, 0, 2},
        {"zr-kq5581.ppd", "Collate", 0, 0, 0, 1, 0, 0, 1, 0},
        {"zr-kq8846.ppd", "Collate=False", 0, 0, 0, 0, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Flags from the previous row would otherwise remain set and make the next one fail.
        g_jobState.Reset();
        setenv("PPD", (kPpdDir + c.ppd).c_str(), 1);
        PassThroughStages stages;
        PrinterIdentity identity;
        FakeQuery query("");
        ASSERT_EQ(0, RunRoad(stages, identity, query, {"q", "1", "u", "t", "2", c.options, job_})) << c.ppd;
        EXPECT_EQ(c.kq2275, g_jobState.iskq2275) << c.ppd << " " << c.options;
        EXPECT_EQ(c.vj5468, g_jobState.isvj5468) << c.ppd << " " << c.options;
        EXPECT_EQ(c.kq6634, g_jobState.iskq6634) << c.ppd << " " << c.options;
        EXPECT_EQ(c.kq5581, g_jobState.iskq5581) << c.ppd << " " << c.options;
        EXPECT_EQ(c.kq8846, g_jobState.iskq8846) << c.ppd << " " << c.options;
        EXPECT_EQ(c.iscollate, g_jobState.iscollate) << c.ppd << " " << c.options;
        EXPECT_EQ(c.is5581collate, g_jobState.is5581collate) << c.ppd << " " << c.options;
        EXPECT_EQ(c.copies, g_jobState.copies) << c.ppd << " " << c.options;
    }
}

TEST_F(JobRoadTest, Kq6634PageSizeFromOptionsOrPageBox)
{
    // checkmediasize gives w x h; when one is 0 the page box of the job file
    // replaces both, and a job without a box (or not PDF) leaves 0 x 0.
    class SizeStages : public RecordingStages {
    public:
        int w = 0, h = 0;
        bool boxFound = true;
        void checkmediasize(const char*, int& width, int& height) override { width = w, height = h; }
        // When no box is found it returns false and leaves box unwritten, so the road must not use
        // the values in that case.
        bool Getmediasize(const std::string& file, double* box) override
        {
            return boxFound ? RecordingStages::Getmediasize(file, box) : false;
        }
    };
    struct Case {
        int w, h;
        bool boxFound;
        int width, height;
    } cases[] = {
        {612, 792, true, 612, 792},  // the option decides; the box is not read
        {0, 0, true, 595, 842},      // box 0.4 0 595.9 842.2, truncated
        {612, 0, true, 595, 842},   {612, 0, false, 0, 0}, {0, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        g_jobState.Reset();
        setenv("PPD", (kPpdDir + "zr-kq6634.ppd").c_str(), 1);
        SizeStages stages;
        stages.w = c.w, stages.h = c.h, stages.boxFound = c.boxFound;
        PrinterIdentity identity;
        FakeQuery query("");
        ASSERT_EQ(0, RunRoad(stages, identity, query, {"q", "1", "u", "t", "1", "", job_}));
        EXPECT_EQ(c.width, g_jobState.width) << c.w << "x" << c.h << " box " << c.boxFound;
        EXPECT_EQ(c.height, g_jobState.height) << c.w << "x" << c.h << " box " << c.boxFound;
    }
}

// The stage's return value picks the log line, while is_ubuntu_2404_osinfo keeps what the stage
// stored. The row with answer true and flag 0 separates them: a road that copied the answer into
// the flag would fail there.
TEST_F(JobRoadTest, UbuntuFlagComesFromTheSystemTestNotItsAnswer)
{
    class SystemStages : public RecordingStages {
    public:
        bool answer = false;
        int flag = 0;
        bool is_Ubuntu_2404_System() override
        {
            g_jobState.is_ubuntu_2404_osinfo = flag;
            return answer;
        }
    };
    struct Case {
        bool answer;
        int flag;
        const char* line;
    } cases[] = {
        {true, 1, "This is Ubuntu 24.04\n"},
        {true, 0, "This is Ubuntu 24.04\n"},  // os-release unreadable
        {false, 0, "This is not Ubuntu 24.04\n"},
    };
    for (const Case& c : cases) {
        g_jobState.Reset();
        setenv("PPD", (kPpdDir + "zr-kq2275.ppd").c_str(), 1);
        SystemStages stages;
        stages.answer = c.answer, stages.flag = c.flag;
        PrinterIdentity identity;
        FakeQuery query("");
        // The helper redirects standard output alone, so the standard error capture can enclose
        // the whole run. It is collected before the ASSERT, which may leave the test early.
        testing::internal::CaptureStderr();
        int status = RunRoad(stages, identity, query, {"q", "1", "u", "t", "1", "", job_});
        std::string log = testing::internal::GetCapturedStderr();
        ASSERT_EQ(0, status);
        EXPECT_EQ(c.flag, g_jobState.is_ubuntu_2404_osinfo) << c.answer << c.flag;
        EXPECT_NE(std::string::npos, log.find(c.line)) << log;
        // The line for a positive answer is not part of the negative one, so together with the
        // check above this shows that the log does not hold both.
        EXPECT_EQ(c.answer, log.find("This is not") == std::string::npos) << log;
    }
}

TEST_F(JobRoadTest, Kq6634IsNotTestedForAKq2275Printer)
{
    // A model both in the KQ2275 words and in the KQ6634 table.
    static const DeviceIdRow support[] = {{"MFG:Zarnel;", "MDL:AB100 series;", "CLS:PRINTER;"}};
    static const char names[][64] = {"Zarnel AB100 Series PS"};
    static const char words[][64] = {"AB1"};
    static const char none[][64] = {""};
    ModelTables tables = {{support, 1}, {names, 1}, {words, 1}, {none, 0}, {}};
    // Gives every family a null row pointer with a count of 0, so that KQ6634, filled in next, is
    // the one family listing the test model.
    for (FamilyTable& f : tables.families)
        f = {{nullptr, 0}, {none, 1}};
    // The table is indexed by the enumerator's value, so the order of PrinterFamily and of the
    // families array must agree.
    tables.families[static_cast<size_t>(PrinterFamily::KQ6634)] = {{support, 1}, {none, 1}};
    setenv("PPD", (kPpdDir + "zr-other.ppd").c_str(), 1);
    RecordingStages stages;
    PrinterIdentity identity(tables);
    FakeQuery query("MFG:Zarnel;MDL:AB100 series;CLS:PRINTER;");
    EXPECT_EQ(0, RunRoad(stages, identity, query, {"q", "1", "u", "t", "1", "", job_}));
    EXPECT_EQ(1, g_jobState.iskq2275);
    EXPECT_EQ(0, g_jobState.iskq6634);
    // This is the KQ2275 route. A KQ6634 run would also show Getmediasize, GetmediasizePJL and
    // ispinPrint.
    EXPECT_EQ("ubuntu checkmediasize custom:noA3 isA5PageSize WritePSdataToStdout", stages.Calls());
}

// A KQ3307 PDF job whose back pages could not be turned fails without being
// converted or sent (the turn wrote its "ERROR:" line).
TEST_F(JobRoadTest, Kq3307FailedTurnFailsTheJob)
{
    setenv("PPD", (kPpdDir + "zr-kq3307.ppd").c_str(), 1);
    setenv("FINAL_CONTENT_TYPE", "application/pdf", 1);
    PrinterIdentity identity;
    FakeQuery query("");
    RecordingStages stages;
    stages.rotateResult = false;
    std::string output;
    EXPECT_EQ(1,
              RunRoad(stages, identity, query, {"queue", "1", "u", "t", "1", "Duplex=DuplexNoTumble", job_}, &output));
    EXPECT_EQ("ubuntu CreatRotateDuplex", stages.Calls());
    EXPECT_EQ("", output);
    EXPECT_EQ("", stages.KeepAlive());
}

// The list starts with the queue name, which is argv[0], so these are counts of 5 and 8. Both are
// refused before the first stage runs, and the shared recorder shows that for the two runs
// together.
TEST_F(JobRoadTest, ArgumentCounts)
{
    setenv("PPD", (kPpdDir + "zr-other.ppd").c_str(), 1);
    RecordingStages stages;
    PrinterIdentity identity;
    FakeQuery query(Id("ZR1001"));
    EXPECT_EQ(1, RunRoad(stages, identity, query, {"q", "1", "u", "t", "1"}));
    EXPECT_EQ(1, RunRoad(stages, identity, query, {"q", "1", "u", "t", "1", "", job_, "extra"}));
    EXPECT_EQ("", stages.Calls());
}

TEST_F(JobRoadTest, KeepAliveUriFromQueueNameOrNone)
{
    setenv("PPD", (kPpdDir + "zr-kq3307.ppd").c_str(), 1);
    PrinterIdentity identity;
    FakeQuery query("");
    unsetenv("DEVICE_URI");
    {
        RecordingStages stages;
        EXPECT_EQ(0, RunRoad(stages, identity, query, {"socket://10.0.0.9", "1", "u", "t", "1", "", job_}));
        EXPECT_EQ("ubuntu", stages.Calls());
        EXPECT_EQ("socket://10.0.0.9", stages.KeepAlive());
    }
    {
        RecordingStages stages;
        g_jobState.Reset();
        EXPECT_EQ(0, RunRoad(stages, identity, query, {"queue", "1", "u", "t", "1", "", job_}));
        EXPECT_EQ("ubuntu", stages.Calls());
        EXPECT_EQ("", stages.KeepAlive());
    }
}

// The printer is supported and the argument count is right, so the status of 1 comes from the job
// file that does not exist.
TEST_F(JobRoadTest, MissingJobFileFails)
{
    setenv("PPD", (kPpdDir + "zr-other.ppd").c_str(), 1);
    PassThroughStages stages;
    PrinterIdentity identity;
    FakeQuery query("");
    EXPECT_EQ(1, RunRoad(stages, identity, query, {"q", "1", "u", "t", "1", "", dir_ + "/missing"}));
}

// Checks when the copy adds the closing sequence. The rows show the rules: the last read needs at
// least 10 bytes of text, text ends at the first NUL, and a UEL in either letter case anywhere in
// that read prevents the addition.
TEST_F(JobRoadTest, StdinCopyAppendsClosingUelWhenMissing)
{
    // The 11 bytes are 0x04, ESC, the eight characters %-12345X and a newline.
    const std::string uel("\x04\x1b%-12345X\n", 11);
    struct Case {
        const char* name;
        std::string input;
        bool appended;
    } cases[] = {
        {"ps", "%!PS\nshowpage\n", true},
        {"endsWithUel", "%!PS\nshowpage\n\x1b%-12345X", false},
        {"lowerCaseUel", "%!PS\nshowpage\n\x1b%-12345x@PJL EOJ\n", false},
        {"tenBytes", "0123456789", true},
        {"nineBytes", "012345678", false},
        {"nulEarly", std::string("%!PS\0 and more text here", 24), false},
        {"empty", "", false},
        // The last 8192-byte read holds only 20 bytes of text: the UEL
        // before it does not count.
        {"uelBeforeLastChunk", std::string(8000, 'a') + "\x1b%-12345X" + std::string(183 + 20, 'b'), true},
        {"uelInLastChunk", std::string(8192, 'a') + "\x1b%-12345X@PJL\n", false},
        {"exactChunk", std::string(8192, 'c'), true},
    };
    for (const Case& c : cases) {
        std::string in = dir_ + "/stdin";
        WriteFile(in, c.input);
        // Swaps descriptor 0 for the input file, since the copy reads the process's standard
        // input. It is restored before the first ASSERT, so a failed row does not leave later
        // tests reading this file.
        int saved = dup(0);
        int fd = open(in.c_str(), O_RDONLY);
        dup2(fd, 0);
        close(fd);
        std::string name;
        bool ok = JobRoad::Copy_StdinToTempFile(name);
        dup2(saved, 0);
        close(saved);
        ASSERT_TRUE(ok) << c.name;
        // rfind with position 0 can match only at the start, so this is a prefix test: the file
        // must lie in the TMPDIR directory.
        EXPECT_EQ(0, name.rfind(dir_ + "/", 0)) << name;
        struct stat st = {};
        ASSERT_EQ(0, stat(name.c_str(), &st));
        // The copy holds the user's document, so just its owner may read or write it.
        EXPECT_EQ(0600u, st.st_mode & 0777) << c.name;
        EXPECT_EQ(c.appended ? c.input + uel : c.input, ReadFile(name)) << c.name;
        // Being registered is what lets RemoveAll find the file; the access check afterwards shows
        // it was really deleted.
        EXPECT_TRUE(TempFiles::IsOwned(name));
        TempFiles::RemoveAll();
        EXPECT_NE(0, access(name.c_str(), F_OK));
    }
}
