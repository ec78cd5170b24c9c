// Job texts (user name, title, job name, PIN, paper names) come from the
// user who submits the job. Where they go into the printer stream (PJL
// values) or onto a converter's command line, no control byte may pass:
// an ESC would let a title end the PJL job (UEL, ESC%-12345X) and send
// printer commands of its own; a CR or LF would end a PJL line early.
#pragma once

#include <string>

class JobText {
public:
    // The text without its control bytes (0x00-0x1F and 0x7F). Bytes from
    // 0x80 up stay: they are the parts of UTF-8 characters.
    static std::string WithoutControlBytes(const std::string& text);
    static bool IsControlByte(unsigned char c) { return c < 0x20 || c == 0x7F; }
};
