// Shared set-up of the fuzz targets: a quiet scanner log, standard output
// thrown away (the filters write printer data there), and a private
// temporary directory for targets whose parser reads a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Once per process: scanner log off, standard output to /dev/null, a
// private temporary directory (TMPDIR points at it) removed at exit.
void Init();

// The private temporary directory (Init first).
const std::string& TempDir();

// Writes data to TempDir()/name (replacing it) and returns the path; aborts
// when the file cannot be written (the target would test nothing).
std::string WriteFile(const std::string& name, const uint8_t* data, size_t size);
std::string WriteFile(const std::string& name, const std::string& text);

// Aborts with a message: a property a target checks does not hold.
[[noreturn]] void Fail(const char* what);

// Reads bytes of a result buffer (every 97th and the last), so that ASan
// checks that the whole claimed size is addressable.
void Touch(const unsigned char* p, uint64_t size);

// The print filters log every step on standard error; their lines go to
// /dev/null from now on (unless ZRL_FUZZ_STDERR=1), whether they write to
// descriptor 2 or to the stdio stream. What reports a finding keeps the
// first standard error: libFuzzer's output (it writes to the stdio stream
// that was stderr when it started), the sanitizers' reports and Fail().
void QuietStderr();

// The descriptor of the first standard error (2 until QuietStderr moved it).
int ReportFd();

}  // namespace fuzz

#define FUZZ_CHECK(cond)                                                                                               \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            ::fuzz::Fail(__FILE__ ": check failed: " #cond);                                                           \
    } while (0)
