// Job options of the raster filter: the option table the page loop reads its
// switches from, filled for every page from the raster header, the job's
// option text and the PPD's defaults.
#pragma once

#include "PaperTables.h"

#include <cups/cups.h>
#include <cups/ppd.h>
#include <cups/raster.h>

#include <cstddef>

enum FuncName {
    AUTODUPLEX = 0,
    AUTODUPLONGEDGE,
    MANUALDUPLEX,
    DENSITY,
    TONERMODE,
    LONGEDGEFEED,
    REVERSE,
    DPI1200,
    NEGATIVEPRINT,
    INPUTSLOT,
    IMAGEROTATION,
    COLLATE,
    FINEMODE,
    DocumentCategory,
    FUNC_COUNT
};

struct PRINT_FUNC_INFO {
    const char* name;  // option name in the job options
    int value;
};

// Defaults of the table; the page loop copies them once per job.
extern const PRINT_FUNC_INFO gPrintFuncDefaults[FUNC_COUNT];

// Size of the option text buffer of PLATFORM_Z jobs.
constexpr size_t kParametersSize = 8192;

// Fills the table for one page: row AUTODUPLEX from the header's Duplex and
// Tumble, then every row whose option is present in the parsed options.
void GetFunctionValue(PRINT_FUNC_INFO* table, int numOptions, cups_option_t* options,
                      const cups_page_header2_t* header);

// Appends PPD defaults to the option text in parameters (size bytes, already
// holding the job's options) for the options argv5 does not name.
void checkOptionKey(char* parameters, size_t size, const char* argv5, ppd_file_t* ppd);

// Blank-page suppression: 1 printer setting, 2 off, 3 on. The defaults come
// from ppd when given (already open), else from the PPD GetSelectOption opens.
int isBlankSuppress(const char* optionText, ppd_file_t* ppd = nullptr);
// 1200-dpi printing: 1 off, 2 on.
int is1200dpiprint(const char* optionText, ppd_file_t* ppd = nullptr);

// Copies the default choice of a PPD option into result (64 bytes);
// unchanged when the PPD or the option is missing. The PPD is ppd when given,
// else the one named by the environment variable PPD, opened for the call.
void GetSelectOption(const char* name, char* result, ppd_file_t* ppd = nullptr);

// For pages larger than Legal in both directions: the job's PageSize option,
// when it names a row of the table, replaces the header's page size.
void isCutThePaper(cups_page_header2_t* header, const PAPER_SIZE_INFO* table, int numOptions, cups_option_t* options);

// Logs the page header on standard error.
void log_page_header2(const cups_page_header2_t* header);
