// The paper sizes of the scan parameters: id, width, height in hundredths of
// a millimetre.
#pragma once

constexpr int kPaperSizeCount = 33;
extern const int g_PaperSizeList[kPaperSizeCount][3];
