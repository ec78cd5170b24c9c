// The raster filter is shipped as two programs from the same code:
// rastertoZarnel (the standard build) and rastertoZarnelB, which differs in
// one paper table and one screen. The program picks its build once at start.
#pragma once

enum class FilterBuild { Standard, B };

inline FilterBuild gFilterBuild = FilterBuild::Standard;
