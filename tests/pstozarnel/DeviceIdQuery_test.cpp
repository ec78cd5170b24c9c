// The device-ID query against the side-channel helper on this process's own
// file descriptor 4.
#include "DeviceIdQuery.h"
#include "ProcessRunner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// The side-channel helper connected to this process's descriptor 4 for the
// object's lifetime.
class SideChannel {
public:
    // Gives one end of a socket pair to the helper as its descriptor 4 and puts the other end at 4
    // in this process, where the query looks for it. If the pair can't be made, no helper is
    // started.
    explicit SideChannel(const std::vector<std::string>& args)
    {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            return;
        saved_ = dup(4);
        ProcessSpec spec;
        spec.argv = {SIDECHANNEL_HELPER_PATH};
        spec.argv.insert(spec.argv.end(), args.begin(), args.end());
        spec.fds[4] = sv[1];
        spec.timeout = std::chrono::milliseconds(0);
        helper_.Start(spec);
        close(sv[1]);
        // The pair itself may have been given number 4. Then dup2 would do nothing and the close
        // after it would drop the channel, so here just the close-on-exec flag is cleared.
        if (sv[0] == 4) {
            fcntl(4, F_SETFD, 0);
        } else {
            dup2(sv[0], 4);
            close(sv[0]);
        }
    }
    ~SideChannel()
    {
        // Descriptor 4 is released before the helper is told to end, and Wait then collects the
        // helper.
        close(4);
        if (saved_ >= 0) {
            dup2(saved_, 4);
            close(saved_);
        }
        helper_.Signal(SIGTERM);
        helper_.Wait();
    }

private:
    ProcessRunner helper_;
    int saved_ = -1;
};

}  // namespace

TEST(DeviceIdQuery, Answers)
{
    const std::string id = "MFG:Zarnel;CMD:PJL;MDL:KQ6610 series;CLS:PRINTER;";
    // 15 bytes before the filler, 600 of filler and the semicolon make 616, more than the 511 the
    // query takes.
    const std::string longId = "MFG:Zarnel;MDL:" + std::string(600, 'x') + ";";
    struct Case {
        std::vector<std::string> helper;
        unsigned char result;
        std::string deviceId;
    } cases[] = {
        {{"id", id}, 1, id},
        {{"empty"}, 0, ""},
        {{"notimpl"}, 0, ""},
        {{"id", longId}, 0, ""},  // longer than the 511 bytes asked for
    };
    for (const Case& c : cases) {
        SideChannel channel(c.helper);
        DeviceIdQuery query(2.0);
        // A preset text shows that a failed query empties the string instead of leaving the old
        // value.
        std::string deviceId = "previous";
        EXPECT_EQ(c.result, query.query1284info(deviceId)) << c.helper[0];
        EXPECT_EQ(c.deviceId, deviceId) << c.helper[0];
    }
}

TEST(DeviceIdQuery, SilentBackendTimesOut)
{
    SideChannel channel({"silent"});
    DeviceIdQuery query(0.3);
    std::string deviceId = "previous";
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, query.query1284info(deviceId));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ("", deviceId);
    // A hang guard: the wait ends after its 0.3 s, far below the bound.
    EXPECT_LT(seconds, 30.0);
}

TEST(DeviceIdQuery, NoSideChannel)
{
    // The test closes descriptor 4 of the whole test process, so a duplicate is kept and put back
    // for the tests that follow.
    int saved = dup(4);
    close(4);
    DeviceIdQuery query(0.3);
    std::string deviceId = "previous";
    EXPECT_EQ(0, query.query1284info(deviceId));
    EXPECT_EQ("", deviceId);
    if (saved >= 0) {
        dup2(saved, 4);
        close(saved);
    }
}

TEST(DeviceIdQuery, DefaultTimeoutIsShort)
{
    EXPECT_LE(DeviceIdQuery::kDefaultTimeout, 10.0);
    EXPECT_EQ(511, DeviceIdQuery::kCapacity);
}
