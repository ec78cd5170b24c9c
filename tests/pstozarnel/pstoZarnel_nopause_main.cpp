// Test-only build of the PostScript/PDF filter program (never installed):
// the program pstoZarnel whose pauses return at once, so that the end-to-end
// tests do not wait out the second a refused job pauses before its message.
// The side-channel wait for the device ID is the shipped one unless
// ZRLTEST_SIDECHANNEL_SECONDS in the environment names another (the tests of
// a backend that never answers). ZRLTEST_PAUSE_TEXT names a text each pause
// writes to standard error: it stands in for another filter of a CUPS chain
// that writes part of a line on the shared standard error while this one
// waits. Everything else is the shipped program's; one test runs the shipped
// program to show that its pause is still there.
#include "DeviceIdQuery.h"
#include "FilterStages.h"
#include "JobRoad.h"
#include "PrintClock.h"
#include "PrinterIdentity.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    double sideChannelSeconds = DeviceIdQuery::kDefaultTimeout;
    if (const char* seconds = std::getenv("ZRLTEST_SIDECHANNEL_SECONDS"))
        sideChannelSeconds = std::atof(seconds);
    PrintClock clock;
    const char* pauseText = std::getenv("ZRLTEST_PAUSE_TEXT");
    const std::string text = pauseText != nullptr ? pauseText : "";
    clock.sleepMs = [text](unsigned) {
        if (!text.empty() && write(STDERR_FILENO, text.data(), text.size()) < 0) {
        }
    };
    FilterStages stages(false);
    PrinterIdentity identity;
    DeviceIdQuery query(sideChannelSeconds);
    JobRoad road(stages, identity, query, clock);
    return road.Run(argc, argv);
}
