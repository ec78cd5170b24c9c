// Test-only build of the raster filter program (never installed): the
// program rastertoZarnel with its job time fixed, so that tests running it
// as a child process can compare the printer data of several runs byte for
// byte, and with pauses that return at once, so that they do not wait out
// the filter's pauses. Everything else is the shipped program's.
#include "FilterBuild.h"
#include "PrintClock.h"
#include "RasterFilter.h"

int main(int argc, char** argv)
{
    gFilterBuild = FilterBuild::Standard;
    RasterFilterHooks hooks;
    hooks.clock = PrintClock::Fixed(1767225600);  // 2026-01-01 00:00:00 UTC
    return RasterFilterMain(argc, argv, hooks);
}
