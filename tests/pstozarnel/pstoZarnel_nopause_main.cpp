// Test-only build of the PostScript/PDF filter program (never installed):
// the program pstoZarnel whose pauses return at once, so that the end-to-end
// tests do not wait out the second a refused job pauses before its message.
// The side-channel wait for the device ID is the shipped one unless
// ZRLTEST_SIDECHANNEL_SECONDS in the environment names another (the tests of
// a backend that never answers). Everything else is the shipped program's;
// one test runs the shipped program to show that its pause is still there.
#include "DeviceIdQuery.h"
#include "FilterStages.h"
#include "JobRoad.h"
#include "PrintClock.h"
#include "PrinterIdentity.h"

#include <cstdlib>

int main(int argc, char** argv)
{
    double sideChannelSeconds = DeviceIdQuery::kDefaultTimeout;
    if (const char* seconds = std::getenv("ZRLTEST_SIDECHANNEL_SECONDS"))
        sideChannelSeconds = std::atof(seconds);
    PrintClock clock;
    clock.sleepMs = [](unsigned) {};
    FilterStages stages(false);
    PrinterIdentity identity;
    DeviceIdQuery query(sideChannelSeconds);
    JobRoad road(stages, identity, query, clock);
    return road.Run(argc, argv);
}
