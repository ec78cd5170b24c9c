// The CUPS filter rastertoZarnel (and, built with ZRL_RASTER_BUILD_B, its
// second build rastertoZarnelB with the other paper table and screen).
#include "FilterBuild.h"
#include "RasterFilter.h"

int main(int argc, char** argv)
{
#ifdef ZRL_RASTER_BUILD_B
    gFilterBuild = FilterBuild::B;
#else
    gFilterBuild = FilterBuild::Standard;
#endif
    return RasterFilterMain(argc, argv);
}
