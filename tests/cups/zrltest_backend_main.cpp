// A CUPS backend for the scheduler tests: writes each job's printer data to
// a file and answers the side channel like a ready printer.
//
// The device URI is "zrltest:" followed by an output directory. Per job it
// writes "<dir>/job-<id>.prn" (the data), and "<dir>/job-<id>.started" when
// it begins. While a file "<dir>/hold" exists it does not read the job (the
// filters then block on a full pipe), so that a test can cancel a running
// job. A file "<dir>/device-id" holds the IEEE 1284 device ID it reports;
// without it the device-ID request is answered "not implemented".
// Run without arguments it lists itself as CUPS asks a backend to.
#include <cups/backend.h>
#include <cups/sidechannel.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

const int kSideChannelFd = 4;

std::string ReadSmallFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

bool Exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// Answers one side-channel request; false when the channel is closed.
bool AnswerSideChannel(const std::string& dir)
{
    cups_sc_command_t command = CUPS_SC_CMD_NONE;
    cups_sc_status_t status = CUPS_SC_STATUS_NONE;
    char data[2048];
    int length = sizeof data;
    if (cupsSideChannelRead(&command, &status, data, &length, 1.0) != 0)
        return false;
    switch (command) {
    case CUPS_SC_CMD_GET_DEVICE_ID: {
        std::string id = ReadSmallFile(dir + "/device-id");
        while (!id.empty() && (id.back() == '\n' || id.back() == '\r'))
            id.pop_back();
        if (id.empty())
            cupsSideChannelWrite(command, CUPS_SC_STATUS_NOT_IMPLEMENTED, "", 0, 1.0);
        else
            cupsSideChannelWrite(command, CUPS_SC_STATUS_OK, id.data(), static_cast<int>(id.size()), 1.0);
        break;
    }
    case CUPS_SC_CMD_GET_STATE: {
        const char state = CUPS_SC_STATE_ONLINE;
        cupsSideChannelWrite(command, CUPS_SC_STATUS_OK, &state, 1, 1.0);
        break;
    }
    case CUPS_SC_CMD_GET_BIDI: {
        const char bidi = CUPS_SC_BIDI_NOT_SUPPORTED;
        cupsSideChannelWrite(command, CUPS_SC_STATUS_OK, &bidi, 1, 1.0);
        break;
    }
    case CUPS_SC_CMD_DRAIN_OUTPUT:
    case CUPS_SC_CMD_SOFT_RESET:
        cupsSideChannelWrite(command, CUPS_SC_STATUS_OK, "", 0, 1.0);
        break;
    default:
        cupsSideChannelWrite(command, CUPS_SC_STATUS_NOT_IMPLEMENTED, "", 0, 1.0);
        break;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 1) {
        puts("direct zrltest \"Unknown\" \"Scheduler test backend\"");
        return CUPS_BACKEND_OK;
    }
    if (argc < 6 || argc > 7) {
        fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argv[0]);
        return CUPS_BACKEND_FAILED;
    }
    signal(SIGPIPE, SIG_IGN);
    const char* uri = getenv("DEVICE_URI");
    if (uri == nullptr || strncmp(uri, "zrltest:", 8) != 0 || uri[8] != '/') {
        fprintf(stderr, "ERROR: Bad device URI \"%s\".\n", uri != nullptr ? uri : "");
        return CUPS_BACKEND_FAILED;
    }
    const std::string dir = uri + 8;
    const std::string base = dir + "/job-" + std::to_string(atoi(argv[1]));
    int input = 0;
    if (argc == 7 && (input = open(argv[6], O_RDONLY | O_CLOEXEC)) < 0) {
        fprintf(stderr, "ERROR: Unable to open the print file: %s\n", strerror(errno));
        return CUPS_BACKEND_FAILED;
    }
    int out = open((base + ".prn").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) {
        fprintf(stderr, "ERROR: Unable to create the output file: %s\n", strerror(errno));
        return CUPS_BACKEND_FAILED;
    }
    close(open((base + ".started").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    fprintf(stderr, "STATE: -connecting-to-device\n");

    bool sideChannel = argc == 6;
    char buffer[65536];
    for (;;) {
        const bool hold = Exists(dir + "/hold");
        struct pollfd fds[2] = {{input, hold ? short(0) : short(POLLIN), 0},
                                {kSideChannelFd, sideChannel ? short(POLLIN) : short(0), 0}};
        int ready = poll(fds, 2, hold ? 50 : 1000);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        if (fds[1].revents != 0 && !AnswerSideChannel(dir))
            sideChannel = false;
        if (fds[0].revents == 0)
            continue;
        ssize_t got = read(input, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        for (ssize_t done = 0; done < got;) {
            ssize_t n = write(out, buffer + done, static_cast<size_t>(got - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                fprintf(stderr, "ERROR: Unable to write the output file: %s\n", strerror(errno));
                return CUPS_BACKEND_FAILED;
            }
            done += n;
        }
    }
    if (close(out) != 0) {
        fprintf(stderr, "ERROR: Unable to write the output file: %s\n", strerror(errno));
        return CUPS_BACKEND_FAILED;
    }
    return CUPS_BACKEND_OK;
}
