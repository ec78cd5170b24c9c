// Stand-in for a CUPS backend's side of the side channel (file descriptor 4)
// built on libcups's own side-channel calls. Usage:
//   pstozarnel_sidechannel_helper MODE [DEVICE-ID] [LOG-FILE]
// MODE: "id" answers every device-ID request with DEVICE-ID, "empty" answers
// with an empty device ID, "notimpl" answers "not implemented", "silent"
// reads requests and never answers. Each request is appended as one line to
// LOG-FILE when given. Ends when the other side closes the channel.
#include <cups/sidechannel.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s id|empty|notimpl|silent [device-id] [log-file]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const std::string deviceId = argc > 2 ? argv[2] : "";
    const char* logPath = argc > 3 ? argv[3] : nullptr;
    for (;;) {
        cups_sc_command_t command = CUPS_SC_CMD_NONE;
        cups_sc_status_t status = CUPS_SC_STATUS_NONE;
        char data[2048];
        int length = sizeof data;
        if (cupsSideChannelRead(&command, &status, data, &length, -1.0) != 0)
            return 0;
        if (logPath != nullptr) {
            if (FILE* log = fopen(logPath, "a")) {
                fprintf(log, "request %d\n", static_cast<int>(command));
                fclose(log);
            }
        }
        if (mode == "silent")
            continue;
        if (command == CUPS_SC_CMD_GET_DEVICE_ID && mode == "id")
            cupsSideChannelWrite(command, CUPS_SC_STATUS_OK, deviceId.data(), static_cast<int>(deviceId.size()), 1.0);
        else if (command == CUPS_SC_CMD_GET_DEVICE_ID && mode == "empty")
            cupsSideChannelWrite(command, CUPS_SC_STATUS_OK, "", 0, 1.0);
        else
            cupsSideChannelWrite(command, CUPS_SC_STATUS_NOT_IMPLEMENTED, "", 0, 1.0);
    }
}
