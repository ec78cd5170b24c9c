// The collected failure text of the page-language writer: each failing step
// puts its line in front of what is already there.
#pragma once

#include "RasterJobState.h"

#include <cstddef>

// Puts text in front of prntLastError; the result is cut to 1023 characters.
void PrntLastErrorPrepend(const char* text);
// Replaces prntLastError by text.
void PrntLastErrorSet(const char* text);
