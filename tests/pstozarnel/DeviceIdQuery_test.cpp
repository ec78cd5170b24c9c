// The device-ID query against the side-channel helper on this process's own
// file descriptor 4.
#include "DeviceIdQuery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

class SideChannel {
public:
    explicit SideChannel(std::vector<std::string> args)
    {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            return;
        saved_ = dup(4);
        helper_ = fork();
        if (helper_ == 0) {
            if (sv[1] == 4)
                fcntl(4, F_SETFD, 0);
            else
                dup2(sv[1], 4);
            std::vector<char*> argv = {const_cast<char*>(SIDECHANNEL_HELPER_PATH)};
            for (std::string& arg : args)
                argv.push_back(&arg[0]);
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(sv[1]);
        if (sv[0] == 4) {
            fcntl(4, F_SETFD, 0);
        } else {
            dup2(sv[0], 4);
            close(sv[0]);
        }
    }
    ~SideChannel()
    {
        close(4);
        if (saved_ >= 0) {
            dup2(saved_, 4);
            close(saved_);
        }
        if (helper_ > 0) {
            kill(helper_, SIGTERM);
            waitpid(helper_, nullptr, 0);
        }
    }

private:
    pid_t helper_ = -1;
    int saved_ = -1;
};

}  // namespace

TEST(DeviceIdQuery, Answers)
{
    const std::string id = "MFG:Zarnel;CMD:PJL;MDL:KQ6610 series;CLS:PRINTER;";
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
    EXPECT_LT(seconds, 3.0);
}

TEST(DeviceIdQuery, NoSideChannel)
{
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
