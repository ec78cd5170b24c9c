/*
 * Runs the writer over whole jobs into temporary files, splits the bytes into named items with
 * ReadPrinterData and compares them with sequences spelt out here by hand. Failures are provoked
 * by capping the file size at the offset of an item, so that the send reaching that point cannot
 * complete. Further tests decode the page data with jbigkit, check the splitting of large pages
 * and compare raw command bytes. Output descriptor, model name, blank flag and error text are
 * process-wide, so the runs must follow one another and each has to set them up anew.
 */
#include "PrntSequence.h"

#include "FileSizeLimit.h"
#include "GdiRecords.h"
#include "JbigOracle.h"
#include "OutputStream.h"
#include "PaperTables.h"
#include "PrinterDataReader.h"
#include "PrinterModels.h"
#include "PrntLastError.h"
#include "TestImages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 300;  // two bands on the Z dialect: 256 + 44 lines

// The defaults describe a one-page job on the C dialect. Platform and model are independent: the
// platform picks the sequence, while the model decides on separators and extra lines, so a test
// may pair a model with any dialect.
struct Job {
    int platform = PLATFORM_C;
    const char* model = "Zarnel KQ9073 Series";
    int pages = 1;
    // Becomes bMachDup in the end-of-page and end-of-document parameters; just the C sequence
    // changes with it.
    int autoDuplex = 0;
    // On the M dialect 0 selects the longer start-page list, with 17 parameters instead of 14.
    uint16_t paperSize = 9;
    int blankSuppress = 0;
};

// Result of one run of the writer over a whole job.
struct WriteResult {
    // Stays 1 unless Check sees a failing call.
    int result = 1;
    std::string failedCall;  // the entry point that returned 0
    // What really reached the file, including the part written before a failure.
    std::vector<unsigned char> stream;
};

// Writes a job the way the page loop calls the writer; stops at the first
// failed entry point.
class Writer {
public:
    explicit Writer(const Job& job) : job_(job)
    {
        // PageDataDecodesToThePage builds its reference bitmap with the same arguments; change
        // both together or the comparison fails.
        bits_ = zrltest::MakeBitmap(zrltest::Content::TextLike, kWidth, kHeight, 7);
    }

    // Runs the whole job once and returns the bytes written. The limit is the largest size the
    // output file may reach, so an item's offset makes the send at that point fail. It can be
    // called repeatedly on one Writer, because each call opens a new file and the bitmap does not
    // change.
    WriteResult Write(rlim_t limit = RLIM_INFINITY)
    {
        char path[] = "/tmp/zrl-seq-XXXXXX";
        int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        // The name goes at once but the file lives on until close, so nothing stays in /tmp even
        // when a check fails.
        unlink(path);
        SetOutputFd(fd);
        // Earlier runs may have been made to fail, so output state, error text, blank flag and
        // model are all set again before the first call.
        ResetOutputBroken();
        PrntLastErrorSet("");
        BlankSuppressflag = job_.blankSuppress;
        snprintf(gPPDFile, sizeof gPPDFile, "%s", job_.model);
        WriteResult run;
        {
            // The cap lasts for this block, so it covers the writer's calls but not the reading
            // back and reporting that follow.
            FileSizeLimit cap(limit);
            EXPECT_TRUE(cap.Active());
            Steps(&run);
        }
        // Put back before fd is closed; otherwise the writer would keep a descriptor that no
        // longer belongs to it.
        SetOutputFd(STDOUT_FILENO);
        ResetOutputBroken();
        // The end offset gives the size, and pread then reads from 0 whatever the current position
        // is.
        off_t size = lseek(fd, 0, SEEK_END);
        run.stream.resize(static_cast<size_t>(size));
        EXPECT_EQ(size, pread(fd, run.stream.data(), run.stream.size(), 0));
        close(fd);
        return run;
    }

private:
    // Notes the first failure by name. Steps returns as soon as this gives false, so a later call
    // cannot overwrite it.
    bool Check(WriteResult* run, int r, const char* call)
    {
        if (r == 1)
            return true;
        run->result = 0;
        run->failedCall = call;
        return false;
    }

    // Goes through the entry points in the order the writer needs, with fresh parameter blocks for
    // each page so that nothing set by one page reaches the next.
    void Steps(WriteResult* run)
    {
        const int p = job_.platform;
        GDI_START_DOC_PARAM doc;
        doc.jobID = 42;
        doc.densityLevel = 3;
        if (!Check(run, Prnt_StartDoc(&doc, p), "Prnt_StartDoc"))
            return;
        for (int page = 1; page <= job_.pages; ++page) {
            GDI_START_PAGE_PARAM sp;
            sp.paperSize = job_.paperSize;
            sp.pageNum = static_cast<uint16_t>(page);
            sp.userPrntAreaW = kWidth;
            sp.userPrntAreaH = kHeight;
            sp.userPhyPgW = 100;
            sp.userPhyPgH = 320;
            sp.resolutionX = p == PLATFORM_M ? 600 : 60;
            sp.resolutionY = sp.resolutionX;
            if (!Check(run, Prnt_StartPage(&sp, p), "Prnt_StartPage"))
                return;
            GDI_SEND_PAGE_PARAM send;
            send.compression = 0x20;
            send.whlImgW = kWidth;
            send.whlImgH = kHeight;
            // C takes a raster size besides the image size. Its height of 768 exceeds the 300
            // lines sent, and the decoding test needs the same 768 as L0.
            if (p == PLATFORM_C) {
                send.rasImgW = kWidth;
                send.rasImgH = 768;
            }
            send.sendImgBuf = bits_.data();
            if (!Check(run, Prnt_SendPage(&send, p), "Prnt_SendPage"))
                return;
            GDI_END_PAGE_PARAM end;
            // Page numbers start at 1; the C duplex command depends on whether this number is odd.
            end.page = page;
            end.bMachDup = job_.autoDuplex;
            end.resolutionE = 600;
            end.paperWidthE = 210;
            if (!Check(run, Prnt_EndPage(&end, p), "Prnt_EndPage"))
                return;
        }
        GDI_END_DOC_PARAM endDoc;
        // With numbering from 1 the page count is also the number of the last page, which decides
        // whether C sends the duplex command once more.
        endDoc.page = job_.pages;
        endDoc.bMachDup = job_.autoDuplex;
        Check(run, Prnt_EndDoc(&endDoc, p), "Prnt_EndDoc");
    }

    Job job_;
    std::vector<uint8_t> bits_;
};

using Names = std::vector<std::string>;

// Adds names unfiltered, unlike the lambda in Expected; that is right for kEndOfJob, which has no
// separators.
void Append(Names* to, const Names& more)
{
    to->insert(to->end(), more.begin(), more.end());
}

// The reader splits the single endOfJobCmd send into these five items. Two of them are UEL, which
// matters when a failure case counts occurrences.
const Names kEndOfJob = {"UEL", "@PJL\r\n", "@PJL EOJ\r\n", "UEL", "\r\n"};

// The sequences each dialect writes.
Names Expected(const Job& job)
{
    const bool cms = IsCmsModel(job.model);
    const std::string sep = "00";
    Names n;
    // The sequences below are written with their separators, and this drops them for the
    // colour-management family, so one list serves both kinds of model.
    auto s = [&](Names more) {
        for (auto& m : more)
            if (!(cms && m == sep))
                n.push_back(m);
    };
    if (job.platform == PLATFORM_C) {
        // The end-of-job items appear here and again at the end, because the C dialect sends
        // endOfJobCmd before its own PJL header too.
        s({"UELC", "0B:16/4"});
        Append(&n, kEndOfJob);
        s({"versions=3.1.2.1", "00", "UEL", "@PJL\r\n", "@PJL ENTER LANGUAGE=PL\r\n", "00", "0B:11/6", "00", "0B:19/5",
           "00", "0B:15/5", "0B:1F/8"});
        for (int page = 1; page <= job.pages; ++page) {
            s({"00", "0B:12/18", "00", "0B:13/12", "00", "0B:32/4", "00", "0B:0C/18", "DATA", "UELC", "00", "0B:1A/6",
               "00", "0B:1E/6", "00", "0B:18/4"});
            // With duplex on and two pages, page 1 adds the command, page 2 does not, and neither
            // does the end of the job.
            if (job.autoDuplex && page % 2 == 1)
                s({"00", "0B:40/4"});
        }
        // With a single page the command comes twice: after page 1 and here.
        if (job.autoDuplex && job.pages % 2 == 1)
            s({"00", "0B:40/4"});
        s({"00", "0B:31/5", "00", "0B:17/4"});
        Append(&n, kEndOfJob);
    } else if (job.platform == PLATFORM_Z) {
        s({"UEL", "@PJL\r\n"});
        if (strcmp(job.model, "Zarnel L8600 Series") == 0)
            s({"@PJL LANGUAGEVERSION=1.0\r\n"});
        s({"@PJL JOBTIME=", "@PJL JOBOWNER="});
        // Values 1 and 7 match neither condition, so those jobs must contain no BLANKSUPPRESS
        // line.
        if (cms && job.blankSuppress == 3)
            s({"@PJL SET BLANKSUPPRESS=ENABLE\n"});
        if (cms && (job.blankSuppress == 0 || job.blankSuppress == 2))
            s({"@PJL SET BLANKSUPPRESS=DISABLE\n"});
        s({"@PJL ENTER LANGUAGE=PL\r\n", "00", "0B:1F/5", "00", "0B:11/9", "00", "0B:15/5", "00"});
        if (strcmp(job.model, "Zarnel L8600 Series") == 0)
            s({"0B:1E/36"});
        if (strcmp(job.model, "Zarnel T2710-T2790 Series") == 0)
            s({"0B:1E/40"});
        // The pair of 0B:1A/48 and DATA occurs twice because 300 lines make two bands. On page 1
        // the leading separator follows the one that closes the job start, or the toner record of
        // the two special models.
        for (int page = 1; page <= job.pages; ++page)
            s({"00", "0B:12/18", "00", "0B:13/12", "00", "0B:19/7", "00", "0B:0C/18", "0B:1A/48", "DATA", "0B:1A/48",
               "DATA", "00", "0B:18/4"});
        s({"0B:17/4"});
        Append(&n, kEndOfJob);
    } else if (job.platform == PLATFORM_M) {
        // The number in brackets is the parameter count: 3 for the document start, matching the
        // three TOTAL_PAGE parameters the writer sends.
        s({"UEL", "JZJZ", "M:11", "M:0[3]"});
        // One M:5 with its DATA is enough here, as the small page stays below the 64 KiB limit of
        // a data record.
        for (int page = 1; page <= job.pages; ++page)
            s({job.paperSize == 0 ? "M:2[17]" : "M:2[14]", "M:4", "M:5", "DATA", "M:6", "M:3"});
        s({"M:1", "UEL"});
    }
    // An unknown platform leaves the list empty.
    return n;
}

// The JOBTIME and JOBOWNER lines vary; they are checked on their own.
Names Normalised(const PrinterData& data)
{
    Names n = data.Names();
    for (auto& name : n)
        for (const char* prefix : {"@PJL JOBTIME=", "@PJL JOBOWNER="})
            if (name.rfind(prefix, 0) == 0)
                name = prefix;
    return n;
}

// Gives 22 jobs: 3 dialects x 2 duplex settings x 2 page counts = 12, then 2 special Z models, 5
// blank settings, the colour-management model on M and on C, and a custom paper size.
std::vector<Job> AllJobs()
{
    std::vector<Job> jobs;
    for (int platform : {PLATFORM_C, PLATFORM_Z, PLATFORM_M}) {
        for (int duplex : {0, 1}) {
            for (int pages : {1, 2}) {
                Job j;
                j.platform = platform;
                if (platform == PLATFORM_C)
                    j.model = "Zarnel KQ9073 Series";
                else if (platform == PLATFORM_Z)
                    j.model = "Zarnel ZR5200 Series";
                else
                    j.model = "Zarnel ZR4100 Series";
                j.autoDuplex = duplex;
                j.pages = pages;
                jobs.push_back(j);
            }
        }
    }
    // Reused for the following jobs, so a field keeps its value until it is set again; pages and
    // duplex stay at their defaults.
    Job j;
    j.platform = PLATFORM_Z;
    for (const char* model : {"Zarnel L8600 Series", "Zarnel T2710-T2790 Series"}) {
        j.model = model;
        jobs.push_back(j);
    }
    j.model = "Zarnel C9264DN Series";  // colour-management family: no separators
    // 0 and 2 expect the disable line, 3 the enable line, 1 and 7 no line.
    for (int blank : {0, 1, 2, 3, 7}) {
        j.blankSuppress = blank;
        jobs.push_back(j);
    }
    // The loop leaves 7 behind, so the value is put back before the two jobs on the other
    // dialects.
    j.blankSuppress = 0;
    j.platform = PLATFORM_M;
    jobs.push_back(j);
    j.platform = PLATFORM_C;
    jobs.push_back(j);
    Job custom;
    custom.platform = PLATFORM_M;
    custom.model = "Zarnel ZR4100 Series";
    custom.paperSize = 0;
    jobs.push_back(custom);
    return jobs;
}

std::string Describe(const Job& j)
{
    return std::to_string(j.platform) + " " + j.model + " pages " + std::to_string(j.pages) + " duplex " +
           std::to_string(j.autoDuplex) + " blank " + std::to_string(j.blankSuppress) + " paper " +
           std::to_string(j.paperSize);
}

TEST(PrntSequence, EveryJobFollowsItsDialectsSequence)
{
    for (const Job& job : AllJobs()) {
        SCOPED_TRACE(Describe(job));
        WriteResult run = Writer(job).Write();
        // The entry point and the collected error text are printed, because the sequence check
        // below would be pointless on a stopped job.
        ASSERT_EQ(1, run.result) << run.failedCall << ": " << prntLastError;
        PrinterData data = ReadPrinterData(run.stream);
        ASSERT_TRUE(data.ok()) << data.error;
        EXPECT_EQ(Expected(job), Normalised(data));
        // Looks at the item kinds as well, so a separator in a colour-management job is caught
        // independently of how names are formed.
        if (IsCmsModel(job.model)) {
            for (const auto& item : data.items)
                EXPECT_NE(PrinterItem::Sep, item.kind);
        }
        for (const auto& item : data.items) {
            std::string name = item.Name();
            if (name.rfind("@PJL JOBTIME=", 0) == 0) {
                int a, b, c, d, e;
                EXPECT_EQ(5, sscanf(name.c_str(), "@PJL JOBTIME=%2d:%2d:%2d:%2d:%4d", &a, &b, &c, &d, &e)) << name;
                // 13 characters of prefix, 16 of time (four 2-digit fields, one 4-digit field and
                // four colons) and 2 of line end make 31.
                EXPECT_EQ(31u, name.size());
            }
            if (name.rfind("@PJL JOBOWNER=", 0) == 0) {
                char host[256] = "";
                // One byte less than the zeroed buffer is offered, so the name stays terminated
                // even if it is cut.
                gethostname(host, sizeof host - 1);
                // The writer is expected to send at most 32 characters of the host name; a longer
                // one is cut before the line end.
                EXPECT_EQ("@PJL JOBOWNER=" + std::string(host).substr(0, 32) + "\r\n", name);
            }
        }
    }
}

// The writer stops at the document start, so the other entry points are called directly
// afterwards.
TEST(PrntSequence, UnknownDialectWritesNothing)
{
    for (int platform : {0, 4, -1}) {
        Job job;
        job.platform = platform;
        WriteResult run = Writer(job).Write();
        EXPECT_EQ(0, run.result);
        EXPECT_EQ("Prnt_StartDoc", run.failedCall);
        EXPECT_TRUE(run.stream.empty());
        EXPECT_EQ(0, Prnt_StartPage(nullptr, platform));
        // With real parameter blocks the 0 must come from the dialect check and not from the null
        // check tried just above.
        GDI_START_PAGE_PARAM sp;
        GDI_END_PAGE_PARAM ep;
        GDI_END_DOC_PARAM ed;
        EXPECT_EQ(0, Prnt_StartPage(&sp, platform));
        EXPECT_EQ(0, Prnt_EndPage(&ep, platform));
        EXPECT_EQ(0, SendManualDuplexCmd(platform));
        EXPECT_EQ(0, Prnt_EndDoc(&ed, platform));
    }
}

// Decodes every page's data with jbigkit and compares it with the page sent.
TEST(PrntSequence, PageDataDecodesToThePage)
{
    const std::vector<uint8_t> bits = zrltest::MakeBitmap(zrltest::Content::TextLike, kWidth, kHeight, 7);
    for (int platform : {PLATFORM_C, PLATFORM_Z, PLATFORM_M}) {
        SCOPED_TRACE(platform);
        Job job;
        job.platform = platform;
        // The dialect comes from the platform argument, so the ZR5200 name can serve for Z and for
        // M here.
        job.model = platform == PLATFORM_C ? "Zarnel KQ9073 Series" : "Zarnel ZR5200 Series";
        WriteResult run = Writer(job).Write();
        PrinterData data = ReadPrinterData(run.stream);
        ASSERT_TRUE(data.ok()) << data.error;
        std::vector<PrinterPage> pages = ExtractPages(data);
        ASSERT_EQ(1u, pages.size());
        const PrinterPage& page = pages[0];
        EXPECT_EQ(kWidth, page.width);
        EXPECT_EQ(kHeight, page.height);
        std::vector<uint8_t> decoded;
        // Z sends each band as a separate image, so the bands are decoded one by one and joined; C
        // and M give one image for the whole page.
        if (platform == PLATFORM_Z) {
            ASSERT_EQ(2u, page.bands.size());
            EXPECT_EQ(0u, page.bands[0].posVert);
            EXPECT_EQ(256u, page.bands[1].posVert);
            for (const auto& band : page.bands) {
                // A band arrives without the JBIG header that jbigkit needs, so one is made for
                // it. Height and L0 are both the band's line count, 256 and then 44, which makes
                // each band a single stripe.
                std::vector<uint8_t> bie = zrltest::MakeBih(kWidth, band.lines, band.lines, 0, 3, 0x48);
                bie.insert(bie.end(), band.data.begin(), band.data.end());
                uint32_t w = 0, h = 0;
                std::vector<uint8_t> bitmap;
                std::string error;
                ASSERT_TRUE(zrltest::JbigkitDecode(bie, &w, &h, &bitmap, &error)) << error;
                // Bands are joined from top to bottom, so the result lines up with the whole
                // bitmap compared below.
                decoded.insert(decoded.end(), bitmap.begin(), bitmap.end());
            }
        } else {
            // L0 is the number of lines in a stripe and must match what the data was coded with.
            // For 300 lines, 768 gives one stripe and 256 gives two; for M the value is also
            // checked against the one in the stream.
            const uint32_t l0 = platform == PLATFORM_C ? 768 : 256;
            if (platform == PLATFORM_M) {
                EXPECT_EQ(256u, page.l0);
            }
            std::vector<uint8_t> bie = zrltest::MakeBih(kWidth, kHeight, l0, 0, 3, 0x48);
            bie.insert(bie.end(), page.data.begin(), page.data.end());
            uint32_t w = 0, h = 0;
            std::string error;
            ASSERT_TRUE(zrltest::JbigkitDecode(bie, &w, &h, &decoded, &error)) << error;
        }
        EXPECT_EQ(bits, decoded);
    }
}

// The M dialect sends the data in records of at most 64 KiB.
TEST(PrntSequence, LargePagesAreSplitIntoDataRecordsOf64KiB)
{
    // Random bits hardly compress: 1024 x 1200 pixels give about 160 KB.
    const uint32_t w = 1024, h = 1200;
    // The raw bitmap has 1024 x 1200 / 8 = 153600 bytes, more than two full records of 65536, so
    // data that hardly shrinks needs a third.
    std::vector<uint8_t> bits = zrltest::MakeBitmap(zrltest::Content::Random, w, h, 3);
    int fd = fileno(tmpfile());
    SetOutputFd(fd);
    // Prnt_SendPage is called without Prnt_StartDoc, so the model, normally set by Writer, has to
    // be set here.
    snprintf(gPPDFile, sizeof gPPDFile, "%s", "Zarnel ZR4100 Series");
    GDI_SEND_PAGE_PARAM send;
    send.whlImgW = w;
    send.whlImgH = h;
    send.sendImgBuf = bits.data();
    ASSERT_EQ(1, Prnt_SendPage(&send, PLATFORM_M));
    SetOutputFd(STDOUT_FILENO);
    std::vector<unsigned char> stream(static_cast<size_t>(lseek(fd, 0, SEEK_END)));
    ASSERT_EQ(static_cast<ssize_t>(stream.size()), pread(fd, stream.data(), stream.size(), 0));
    close(fd);
    // Without the job header the reader needs the M dialect announced.
    std::vector<unsigned char> framed = {'J', 'Z', 'J', 'Z'};
    // The marker goes into the copy for the reader alone; the bytes taken from the file stay as
    // written.
    framed.insert(framed.end(), stream.begin(), stream.end());
    PrinterData data = ReadPrinterData(framed);
    ASSERT_TRUE(data.ok()) << data.error;
    size_t total = 0;
    std::vector<size_t> sizes;
    for (const auto& item : data.items)
        if (item.kind == PrinterItem::Data)
            sizes.push_back(item.bytes.size());
    for (size_t s : sizes)
        total += s;
    // The writer stores the compressed size in cmpImgBytes, so the payloads of all data records
    // together must give that number.
    ASSERT_EQ(static_cast<size_t>(send.cmpImgBytes), total);
    // Rounds up: a total of 160000 gives 225535 / 65536 = 3 records.
    ASSERT_EQ((total + 65535) / 65536, sizes.size());
    // Each record but the last must be full; writing i + 1 keeps the condition right for an empty
    // list, where size() - 1 would wrap round.
    for (size_t i = 0; i + 1 < sizes.size(); ++i)
        EXPECT_EQ(65536u, sizes[i]);
    // A total that is an exact multiple leaves remainder 0, and then the last record is a full one
    // too.
    EXPECT_EQ(total % 65536 == 0 ? 65536 : total % 65536, sizes.back());
}

// The failure line of the send that starts at an item of the stream.
struct FailureCase {
    int platform;
    const char* model;
    const char* name;  // the first item of the failing send, by its name
    int occurrence;    // and which of the items of that name
    // The entry point that must return 0, which is the caller even where the line comes from
    // Insert00.
    const char* call;
    const char* line;
};

TEST(PrntSequence, FailureAtEverySendStopsWithItsLine)
{
    // Known lines for a selection of sends; every send is checked for the
    // generic properties below.
    const FailureCase known[] = {
        {PLATFORM_C, "Zarnel KQ9073 Series", "UELC", 0, "Prnt_StartDoc",
         "Prnt_StartDoc() :: send UEL_CMD_C Fail 0 ==  \n"},
        {PLATFORM_C, "Zarnel KQ9073 Series", "0B:16/4", 0, "Prnt_StartDoc",
         "Prnt_StartDoc() :: send abortCmd Fail 0 ==  \n"},
        {PLATFORM_C, "Zarnel KQ9073 Series", "UEL", 0, "Prnt_StartDoc",
         "Prnt_StartDoc() :: send endOfJobCmd Fail 0 ==  \n"},
        {PLATFORM_C, "Zarnel KQ9073 Series", "versions=3.1.2.1", 0, "Prnt_StartDoc",
         "Prnt_StartDoc() :: send fw Version Fail 0 ==  \n"},
        {PLATFORM_C, "Zarnel KQ9073 Series", "00", 0, "Prnt_StartDoc", "Insert00() :: Send 00 00 to file Fail0 ==  \n"},
        {PLATFORM_C, "Zarnel KQ9073 Series", "UEL", 2, "Prnt_StartDoc",
         "Prnt_StartDoc() :: send PJLheader Fail 0 ==  \n"},
        {PLATFORM_C, "Zarnel KQ9073 Series", "@PJL ENTER LANGUAGE=PL\r\n", 0, "Prnt_StartDoc",
         "Prnt_StartDoc() :: send pjlCmd Fail 0 ==  \n"},
        {PLATFORM_C, "Zarnel KQ9073 Series", "0B:11/6", 0, "Prnt_StartDoc",
         "Prnt_StartDoc() :: send cmdJobSpec Fail 0 ==  \n"},
        {PLATFORM_C, "Zarnel KQ9073 Series", "0B:19/5", 0, "Prnt_StartDoc",
         "Prnt_StartDoc() :: send cmdTonerSave Fail 0 ==  \n"},
        {PLATFORM_C, "Zarnel KQ9073 Series", "0B:15/5", 0, "Prnt_StartDoc",
         "Prnt_StartDoc() :: send cmdDensity Fail 0 ==  \n"},
        {PLATFORM_C, "Zarnel KQ9073 Series", "0B:1F/8", 0, "Prnt_StartDoc",
         "Prnt_StartDoc() :: send cmdSysTime Fail 0 ==  \n"},
        {PLATFORM_C, "Zarnel KQ9073 Series", "0B:12/18", 0, "Prnt_StartPage",
         "Prnt_StartPage() :: send cmdPageSpec Fail 0 ==  \n"},
        {PLATFORM_C, "Zarnel KQ9073 Series", "0B:13/12", 0, "Prnt_StartPage",
         "Prnt_StartPage() :: send cmdCustomPaper Fail 0 ==  \n"},
        {PLATFORM_C, "Zarnel KQ9073 Series", "0B:32/4", 0, "Prnt_StartPage",
         "Prnt_StartPage() :: send hostUseCmd Fail 0 ==  \n"},
        {PLATFORM_C, "Zarnel KQ9073 Series", "0B:0C/18", 0, "Prnt_SendPage",
         "Prnt_SendPage() :: send cmdRasterImage Fail .  \n"},
        {PLATFORM_C, "Zarnel KQ9073 Series", "DATA", 0, "Prnt_SendPage",
         "Prnt_SendPage() :: Send compressed data and cmd fail.  \n"},
        {PLATFORM_C, "Zarnel KQ9073 Series", "UELC", 1, "Prnt_EndPage",
         "Prnt_EndPage() :: send UEL_CMD_C Fail 0 ==  \n"},
        {PLATFORM_C, "Zarnel KQ9073 Series", "0B:1A/6", 0, "Prnt_EndPage",
         "Prnt_EndPage() :: send cmdImageDataChenksum Fail 0 ==  \n"},
        {PLATFORM_C, "Zarnel KQ9073 Series", "0B:1E/6", 0, "Prnt_EndPage",
         "Prnt_EndPage() :: send cmdCoverage Fail 0 ==  \n"},
        {PLATFORM_C, "Zarnel KQ9073 Series", "0B:18/4", 0, "Prnt_EndPage",
         "Prnt_EndPage() :: send formFeedCmd Fail 0 ==  \n"},
        {PLATFORM_C, "Zarnel KQ9073 Series", "0B:31/5", 0, "Prnt_EndDoc",
         "Prnt_EndDoc() :: send queryStatusCmd Fail 0 ==  \n"},
        {PLATFORM_C, "Zarnel KQ9073 Series", "0B:17/4", 0, "Prnt_EndDoc",
         "Prnt_EndDoc() :: send resetCmd Fail 0 ==  \n"},
        {PLATFORM_C, "Zarnel KQ9073 Series", "UEL", 3, "Prnt_EndDoc",
         "Prnt_EndDoc() :: send endOfJobCmd Fail 0 ==  \n"},
        {PLATFORM_Z, "Zarnel L8600 Series", "UEL", 0, "Prnt_StartDoc",
         "Prnt_StartDoc() :: send PJLheader Fail 0 ==  \n"},
        {PLATFORM_Z, "Zarnel L8600 Series", "@PJL LANGUAGEVERSION=1.0\r\n", 0, "Prnt_StartDoc",
         "Prnt_StartDoc() :: send pjlVersion Fail 0 ==  \n"},
        {PLATFORM_Z, "Zarnel L8600 Series", "@PJL JOBTIME=", 0, "Prnt_StartDoc",
         "Prnt_StartDoc() :: send pjlSendTime Fail 0 ==  \n"},
        {PLATFORM_Z, "Zarnel L8600 Series", "@PJL JOBOWNER=", 0, "Prnt_StartDoc",
         "Prnt_StartDoc() :: send pjlHostName Fail 0 ==  \n"},
        {PLATFORM_Z, "Zarnel L8600 Series", "@PJL ENTER LANGUAGE=PL\r\n", 0, "Prnt_StartDoc",
         "Prnt_StartDoc() :: send pjlPosCmd Fail 0 ==  \n"},
        {PLATFORM_Z, "Zarnel L8600 Series", "0B:1F/5", 0, "Prnt_StartDoc",
         "Prnt_StartDoc() :: send cmdFineMode Fail 0 ==  \n"},
        {PLATFORM_Z, "Zarnel L8600 Series", "0B:11/9", 0, "Prnt_StartDoc",
         "Prnt_StartDoc() :: send cmdJobSpec Fail 0 ==  \n"},
        {PLATFORM_Z, "Zarnel L8600 Series", "0B:15/5", 0, "Prnt_StartDoc",
         "Prnt_StartDoc() :: send cmdDensity Fail 0 ==  \n"},
        {PLATFORM_Z, "Zarnel L8600 Series", "0B:1E/36", 0, "Prnt_StartDoc",
         "Prnt_StartDoc() :: send cmdTonerParamL8600 Fail 0 ==  \n"},
        {PLATFORM_Z, "Zarnel L8600 Series", "0B:13/12", 0, "Prnt_StartPage",
         "Prnt_StartPage() :: send cmdCustomPaper Fail 0 ==  \n"},
        {PLATFORM_Z, "Zarnel L8600 Series", "0B:0C/18", 0, "Prnt_SendPage",
         "Prnt_SendPage() :: send cmdRasterImage Fail .  \n"},
        {PLATFORM_Z, "Zarnel L8600 Series", "0B:1A/48", 1, "Prnt_SendPage",
         "Prnt_SendPage() :: Send compressed data and cmd fail.  \n"},
        {PLATFORM_Z, "Zarnel L8600 Series", "0B:18/4", 0, "Prnt_EndPage",
         "Prnt_EndPage() :: send formFeedCmd Fail 0 ==  \n"},
        {PLATFORM_Z, "Zarnel L8600 Series", "0B:17/4", 0, "Prnt_EndDoc",
         "Prnt_EndDoc() :: send resetCmd Fail 0 ==  \n"},
        {PLATFORM_M, "Zarnel ZR4100 Series", "UEL", 0, "Prnt_StartDoc",
         "Prnt_StartDoc() :: send UEL_CMD Fail 0 ==  \n"},
        {PLATFORM_M, "Zarnel ZR4100 Series", "JZJZ", 0, "Prnt_StartDoc",
         "Prnt_StartDoc() :: send pjlJZJZ_D9418 Fail 0 ==  \n"},
        {PLATFORM_M, "Zarnel ZR4100 Series", "M:11", 0, "Prnt_StartDoc",
         "Prnt_StartDoc() :: send TONER_PARAM Fail 0 ==  \n"},
        {PLATFORM_M, "Zarnel ZR4100 Series", "M:0[3]", 0, "Prnt_StartDoc",
         "Prnt_StartDoc() :: send START_DOC_CMD Fail 0 ==  \n"},
        {PLATFORM_M, "Zarnel ZR4100 Series", "M:2[14]", 0, "Prnt_StartPage",
         "Prnt_StartPage() :: send START_PAGE_CMD Fail 0 ==  \n"},
        {PLATFORM_M, "Zarnel ZR4100 Series", "M:4", 0, "Prnt_SendPage",
         "Prnt_SendPage() :: send JBIG_PARAM_CMD Fail 0 ==  \n"},
        {PLATFORM_M, "Zarnel ZR4100 Series", "M:5", 0, "Prnt_SendPage",
         "Prnt_SendPage() :: send JBIG_DATA_CMD Fail 0 ==  \n"},
        {PLATFORM_M, "Zarnel ZR4100 Series", "DATA", 0, "Prnt_SendPage",
         "Prnt_SendPage() :: Send compressed data and cmd fail.  \n"},
        {PLATFORM_M, "Zarnel ZR4100 Series", "M:6", 0, "Prnt_SendPage",
         "Prnt_SendPage() :: send JBIG_END_CMD Fail 0 ==  \n"},
        {PLATFORM_M, "Zarnel ZR4100 Series", "M:3", 0, "Prnt_EndPage",
         "Prnt_EndPage() :: send END_PAGE_CMD Fail 0 ==  \n"},
        {PLATFORM_M, "Zarnel ZR4100 Series", "M:1", 0, "Prnt_EndDoc",
         "Prnt_EndDoc() :: send END_DOC_CMD Fail 0 ==  \n"},
        {PLATFORM_M, "Zarnel ZR4100 Series", "UEL", 1, "Prnt_EndDoc", "Prnt_EndDoc() :: send UEL_CMD Fail 0 ==  \n"},
    };
    // Each case writes the job twice: in full, to find where the named item starts, and then with
    // the file capped at that offset.
    for (const FailureCase& c : known) {
        Job job;
        job.platform = c.platform;
        job.model = c.model;
        // One Writer serves both runs, so the page data is the same. The offsets hold for the
        // second run because the time line, though its digits may change, has a fixed length.
        Writer writer(job);
        PrinterData full = ReadPrinterData(writer.Write().stream);
        ASSERT_TRUE(full.ok());
        size_t at = 0;
        int seen = 0;
        bool found = false;
        for (const auto& item : full.items) {
            std::string name = item.Name();
            for (const char* prefix : {"@PJL JOBTIME=", "@PJL JOBOWNER="})
                if (name.rfind(prefix, 0) == 0)
                    name = prefix;
            // seen goes up just when the name matches. For "UEL" with occurrence 2 on C, the first
            // two hits lie inside endOfJobCmd and the third one opens PJLheader.
            if (name == c.name && seen++ == c.occurrence) {
                at = item.offset;
                found = true;
                break;
            }
        }
        ASSERT_TRUE(found) << c.name;
        SCOPED_TRACE(std::string(c.line) + " item " + c.name);
        // All bytes before the item fit, and the send that starts there has no room left.
        WriteResult run = writer.Write(at);
        EXPECT_EQ(0, run.result);
        EXPECT_EQ(c.call, run.failedCall);
        // Just the front is compared, since other text may follow the newest line.
        EXPECT_EQ(std::string(c.line), std::string(prntLastError).substr(0, strlen(c.line)));
        // Equality shows both that the earlier sends arrived complete and that nothing was written
        // after the failure.
        EXPECT_EQ(at, run.stream.size());
    }
    // Every send of every dialect: the job stops at once, nothing follows.
    for (int platform : {PLATFORM_C, PLATFORM_Z, PLATFORM_M}) {
        Job job;
        job.platform = platform;
        // Duplex with two pages brings the machine duplex command into the C stream, so its
        // failure is tried as well.
        job.autoDuplex = 1;
        job.pages = 2;
        Writer writer(job);
        PrinterData full = ReadPrinterData(writer.Write().stream);
        ASSERT_TRUE(full.ok());
        for (const auto& item : full.items) {
            SCOPED_TRACE(std::to_string(platform) + " at " + std::to_string(item.offset) + " " + item.Name());
            // An item may also start in the middle of a send, as the second UEL of endOfJobCmd
            // does. Then the first part of that send is still written, and the size must again
            // equal the offset.
            WriteResult run = writer.Write(item.offset);
            EXPECT_EQ(0, run.result);
            EXPECT_EQ(item.offset, run.stream.size());
            const std::string text = prntLastError;
            ASSERT_FALSE(text.empty());
            // Keeps the newest line with its newline, which is tested below.
            const std::string first = text.substr(0, text.find('\n') + 1);
            // The newest line normally names the failed entry point; separators and the machine
            // duplex command may bring lines that start with their own function's name.
            EXPECT_TRUE(first.rfind(run.failedCall + "() :: ", 0) == 0 || first.rfind("Insert00() :: ", 0) == 0 ||
                        first.rfind("SendMachineDuplexCmd() :: ", 0) == 0)
                << first;
            EXPECT_EQ('\n', first.back());
        }
    }
}

TEST(PrntSequence, ManualDuplexCommandPerDialect)
{
    // Holds the exact bytes expected, compared directly and not through the reader. The M command
    // is a bare 16-byte header without parameters.
    struct Case {
        int platform;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {PLATFORM_C, {0x0B, 0x04, 0x30, 0xC1}},
        {PLATFORM_Z, {0x0B, 0x04, 0x1B, 0xD6}},
        {PLATFORM_M, {0, 0, 0, 0x10, 0, 0, 0, 0x0B, 0, 0, 0, 0, 0, 0, 0x5A, 0x5A}},
    };
    for (const Case& c : cases) {
        // A new, empty file for each case, so the bytes read back from offset 0 belong to this
        // command alone.
        int fd = fileno(tmpfile());
        SetOutputFd(fd);
        EXPECT_EQ(1, SendManualDuplexCmd(c.platform));
        SetOutputFd(STDOUT_FILENO);
        // One byte more than expected is requested, so a command that is too long shows up in the
        // count pread returns.
        std::vector<unsigned char> got(c.bytes.size() + 1);
        EXPECT_EQ(static_cast<ssize_t>(c.bytes.size()), pread(fd, got.data(), got.size(), 0));
        // Drops the spare byte before the contents are compared.
        got.resize(c.bytes.size());
        EXPECT_EQ(c.bytes, got);
        close(fd);
    }
}

}  // namespace
