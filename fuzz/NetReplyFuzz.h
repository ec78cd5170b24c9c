// The common body of the discovery-reply targets. A datagram is handled as
// the discovery probe thread handles it: a buffer holding the received bytes
// and one terminating zero, the protocol's name parser, the MAC and
// printer-name parsers, and the results table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace fuzz {

// Parses the model name into name (a buffer of the parser's size) and
// returns its length, 0 when there is none.
using NetNameParser = std::function<int(const char* reply, int length, char* name)>;
// Checks a protocol's own rules on a parsed name of nameLen characters.
using NetNameCheck = std::function<void(char* name, int nameLen)>;

// Runs one reply through the name parser, the field parsers and the table;
// aborts (fuzz::Fail) when a parser breaks its contract.
void CheckNetReply(const uint8_t* data, size_t size, const NetNameParser& parseName,
                   const NetNameCheck& checkName = NetNameCheck());

}  // namespace fuzz
