// PJL lines of the direct-PDF job header that each come from one job option
// (or the PPD default choice standing in for it): colour model, paper source
// and type, red-and-black printing, colour balance, image adjustment, toner
// saving, density, blank-page suppression and delayed printing.
//
// Each builder takes the filter's argument vector and returns zero, one or
// two complete lines (an empty text means no line). Without options
// (argv[5] missing) they log "-->invalid parameter!" and return no line,
// except GetDelayPrintPJL, which then returns its DISABLE line.
//
// Values are recognised whole and letter case is ignored: the option given
// in the options decides when the options mention its test key; otherwise
// the PPD default choice does. A value that matches no entry gives the
// builder's "other" lines.
#pragma once

#include <string>

class OptionPjl {
public:
    static std::string GetDelayPrintPJL(char** argv);
    static std::string GetBlankSuppressPJL(char** argv);
    static std::string GetColorModelPJL(char** argv);
    static std::string GetInputSlotPJL(char** argv);
    static std::string GetMediaTypePJL(char** argv);
    static std::string GetRedAndBlackPrintingPJL(char** argv);
    static std::string GetRbModeCvtThresholdPJL(char** argv);
    static std::string GetRbModeRedlevelPJL(char** argv);
    static std::string GetRbModeBlacklevelPJL(char** argv);
    static std::string GetDocumentTypePJL(char** argv);
    static std::string GetColorCyanPJL(char** argv);
    static std::string GetColorMagentaPJL(char** argv);
    static std::string GetColorYellowPJL(char** argv);
    static std::string GetColorBlackPJL(char** argv);
    static std::string GetRGBSaturationsPJL(char** argv);
    static std::string GetRGBContrastPJL(char** argv);
    static std::string GetRGBLightnessPJL(char** argv);
    static std::string GetTonerModePJL(char** argv);
    static std::string GetDensityPJL(char** argv);

    // Blank-page suppression: 3 on, 1 the printer's setting, 2 off (also
    // for missing options, "noBlankSuppress" and "BlankSuppress=False").
    static int isBlankSuppress(const char* options);
    // "NormalMode" or "FastMode".
    static std::string Getprintmode(const char* options);
};
