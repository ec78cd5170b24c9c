// Fixed commands and strings of the C and Z dialects (sent exactly as they
// stand, without terminators), the PJL time and host-name texts, and the
// machine-duplex sender.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// Four- and five-byte commands, checksums in place.
inline constexpr unsigned char abortCmd[] = {0x0B, 0x04, 0x16, 0xDB};
inline constexpr unsigned char resetCmd[] = {0x0B, 0x04, 0x17, 0xDA};
inline constexpr unsigned char formFeedCmd[] = {0x0B, 0x04, 0x18, 0xD9};
inline constexpr unsigned char manualDuplexCmd_Z[] = {0x0B, 0x04, 0x1B, 0xD6};
inline constexpr unsigned char manualDuplexCmd_C[] = {0x0B, 0x04, 0x30, 0xC1};
inline constexpr unsigned char hostUseCmd[] = {0x0B, 0x04, 0x32, 0xBF};
inline constexpr unsigned char machineDuplexCmd[] = {0x0B, 0x04, 0x40, 0xB1};
inline constexpr unsigned char queryStatusCmd[] = {0x0B, 0x05, 0x31, 0x80, 0x3F};

// Strings; sizeof gives the bytes sent (no terminator is stored).
inline constexpr unsigned char UEL_CMD[] = {0x1B, '%', '-', '1', '2', '3', '4', '5', 'X'};
inline constexpr unsigned char UEL_CMD_C[] = {0x1B, 0xFF, '-', '1', '2', '3', '4', '5', 'X'};
inline constexpr char PJLheader[] = {'\x1B', '%', '-', '1', '2', '3', '4', '5', 'X', '@', 'P', 'J', 'L', '\r', '\n'};
inline constexpr char pjlVersion[] = {'@', 'P', 'J', 'L', ' ', 'L', 'A', 'N', 'G', 'U', 'A', 'G',  'E',
                                      'V', 'E', 'R', 'S', 'I', 'O', 'N', '=', '1', '.', '0', '\r', '\n'};
inline constexpr char pjlPreSendTime[] = {'@', 'P', 'J', 'L', ' ', 'J', 'O', 'B', 'T', 'I', 'M', 'E', '='};
inline constexpr char pjlPreComputerName[] = {'@', 'P', 'J', 'L', ' ', 'J', 'O', 'B', 'O', 'W', 'N', 'E', 'R', '='};
inline constexpr char CRLF[] = {'\r', '\n'};
inline constexpr char pjlCmd[] = {'@', 'P', 'J', 'L', ' ', 'E', 'N', 'T', 'E', 'R', ' ',  'L',
                                  'A', 'N', 'G', 'U', 'A', 'G', 'E', '=', 'P', 'L', '\r', '\n'};
inline constexpr char endOfJobCmd[] = {'\x1B', '%',    '-',  '1', '2', '3', '4', '5', 'X', '@', 'P',  'J',
                                       'L',    '\r',   '\n', '@', 'P', 'J', 'L', ' ', 'E', 'O', 'J',  '\r',
                                       '\n',   '\x1B', '%',  '-', '1', '2', '3', '4', '5', 'X', '\r', '\n'};
inline constexpr char fwVer[] = {'v', 'e', 'r', 's', 'i', 'o', 'n', 's', '=', '3', '.', '1', '.', '2', '.', '1'};
inline constexpr char CMD_PJL_SKIP_BLANK_PAGES_ENABLE[] = {'@', 'P', 'J', 'L', ' ', 'S', 'E', 'T', ' ', 'B',
                                                           'L', 'A', 'N', 'K', 'S', 'U', 'P', 'P', 'R', 'E',
                                                           'S', 'S', '=', 'E', 'N', 'A', 'B', 'L', 'E', '\n'};
inline constexpr char CMD_PJL_SKIP_BLANK_PAGES_DISABLE[] = {'@', 'P', 'J', 'L', ' ', 'S', 'E', 'T', ' ', 'B', 'L',
                                                            'A', 'N', 'K', 'S', 'U', 'P', 'P', 'R', 'E', 'S', 'S',
                                                            '=', 'D', 'I', 'S', 'A', 'B', 'L', 'E', '\n'};
inline constexpr char pjlJZJZ_D9418[] = {'J', 'Z', 'J', 'Z'};

static_assert(sizeof UEL_CMD == 9 && sizeof UEL_CMD_C == 9 && sizeof PJLheader == 15, "string length");
static_assert(sizeof pjlVersion == 26 && sizeof pjlPreSendTime == 13 && sizeof pjlPreComputerName == 14, "length");
static_assert(sizeof CRLF == 2 && sizeof pjlCmd == 24 && sizeof endOfJobCmd == 36 && sizeof fwVer == 16, "length");
static_assert(sizeof CMD_PJL_SKIP_BLANK_PAGES_ENABLE == 30 && sizeof CMD_PJL_SKIP_BLANK_PAGES_DISABLE == 31, "length");
static_assert(sizeof pjlJZJZ_D9418 == 4, "string length");

// Size of the JOBTIME text buffer and the bytes sent from it.
constexpr size_t kSendTimeSize = 19;
constexpr size_t kSendTimeLength = 18;
// Writes "%02d:%02d:%02d:%02d:%04d\r\n" with minute, hour, day of the month,
// month and four-digit year of the local time of the job's clock
// (PrintClock::Job), or of when, into buffer (kSendTimeSize bytes).
void GetSendTimePJL(char* buffer, const struct tm* when = nullptr);

// Host name for the JOBOWNER line: at most 32 characters, always terminated.
constexpr size_t kHostNameSize = 33;
void GetHostNamePJL(char* buffer);

// Sends SEP and machineDuplexCmd when due: with bEndDoc nonzero after an odd
// page number, with bEndDoc 0 after an even one. 1 on success or when not due.
int SendMachineDuplexCmd(int pageNum, int bEndDoc);

void SwapUINT(uint32_t* a, uint32_t* b);
void SwapUSHORT(uint16_t* a, uint16_t* b);
// The byte with its bit order reversed.
unsigned char SwapAByte(unsigned char byte);
