/*
 * Formats the job's time and host name as text, sends the machine-duplex command through the
 * output stream, and provides swap and bit-reversal helpers. The text functions fill caller-owned
 * buffers and do nothing when given null.
 */
#include "GdiCommands.h"

#include "OutputStream.h"
#include "PrintClock.h"
#include "PrntLastError.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <utility>

void GetSendTimePJL(char* buffer, const struct tm* when)
{
    if (buffer == nullptr)
        return;
    struct tm now;
    if (when == nullptr) {
        now = PrintClock::Job().LocalNow();
        when = &now;
    }
    // Each field is kept to its width so the text is always 18 characters.
    auto field = [](int v, unsigned mod) { return static_cast<unsigned>(v) % mod; };
    // tm_mon counts from 0 and tm_year from 1900: 14:07 on 5 March 2024 gives 07:14:05:03:2024 and
    // a line end.
    snprintf(buffer, kSendTimeSize, "%02u:%02u:%02u:%02u:%04u\r\n", field(when->tm_min, 100), field(when->tm_hour, 100),
             field(when->tm_mday, 100), field(when->tm_mon + 1, 100), field(when->tm_year + 1900, 10000));
}

void GetHostNamePJL(char* buffer)
{
    if (buffer == nullptr)
        return;
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) != 0)
        name[0] = '\0';
    // gethostname need not terminate a truncated name.
    name[sizeof name - 1] = '\0';
    size_t n = strnlen(name, kHostNameSize - 1);
    memcpy(buffer, name, n);
    buffer[n] = '\0';
}

int SendMachineDuplexCmd(int pageNum, int bEndDoc)
{
    const bool odd = pageNum % 2 != 0;
    // Page 3 is due at the document's end, page 4 between pages.
    const bool due = bEndDoc != 0 ? odd : !odd;
    if (!due)
        return 1;
    // A failed separator stops the command from being sent.
    if (Insert00() == 1 && SendDataToFile(machineDuplexCmd, sizeof machineDuplexCmd, 1) == 1)
        return 1;
    PrntLastErrorPrepend("SendMachineDuplexCmd() :: send machineDuplexCmd Fail 0 ==  \n");
    return 0;
}

void SwapUINT(uint32_t* a, uint32_t* b)
{
    std::swap(*a, *b);
}

void SwapUSHORT(uint16_t* a, uint16_t* b)
{
    std::swap(*a, *b);
}

unsigned char SwapAByte(unsigned char byte)
{
    unsigned char r = 0;
    // Bit i moves to bit 7 - i: 0x06 becomes 0x60.
    for (int i = 0; i < 8; ++i)
        if (byte & (1u << i))
            r = static_cast<unsigned char>(r | (0x80u >> i));
    return r;
}
