/*
 * Extracts the model name, MAC address and network name from raw reply bytes. Each finder locates
 * a fixed key or OID with FindBytes, looks for the value's end only within the bytes that remain,
 * and copies through CopyText, which cuts to the caller's buffer. A result of 0 means no usable
 * value; any other result is the length of the text written. The functions share no changing
 * state, so several probe threads can run them at once on their own buffers.
 */
#include "NetReplyParser.h"

#include <cstring>

namespace {

// Listed as single characters, so sizeof gives the 13 bytes to match without a terminating NUL.
const char kMdnsKey[] = {'1', '2', '8', '4', 'S', 'T', 'R', 'I', 'D', ' ', '1', ' ', '"'};
const unsigned char kSysDescrOid[] = {0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x01};

// Offsets relative to the start of the sysDescr OID body in an SNMP reply.
constexpr size_t kOidValueLengthOffset = 9;  // BER length of the value
// After the 7 matched bytes come the instance byte at 7, the value's type tag at 8 and its length
// at 9.
constexpr size_t kOidValueOffset = 10;       // first byte of the value

// Copies n bytes into a buffer of size bytes, cut to fit with its NUL, and
// returns the length of the resulting text.
int CopyText(char* dst, size_t size, const char* src, size_t n)
{
    // With a size of 0, size - 1 would wrap round to a huge number.
    if (size == 0)
        return 0;
    if (n > size - 1)
        n = size - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
    // Measured again because a NUL among the copied bytes ends the text before n.
    return static_cast<int>(strlen(dst));
}

size_t Length(int length)
{
    // A negative length becomes 0 and not a huge unsigned size.
    return length > 0 ? static_cast<size_t>(length) : 0;
}

// The value after key, ending at the attribute's end ")," (or, for the last
// attribute of the list, at its closing ")" when closeAtParen is set).
int FindAttribute(const char* reply, int length, const char* key, bool closeAtParen, char* out, size_t size)
{
    size_t len = Length(length);
    if (reply == nullptr || out == nullptr)
        return 0;
    size_t keyLen = strlen(key);
    const char* k = FindBytes(reply, len, key, keyLen);
    if (k == nullptr)
        return 0;
    const char* value = k + keyLen;
    size_t rest = len - static_cast<size_t>(value - reply);
    // In "(printer-name=Lab),(a=b)" the value is "Lab". A ")" alone does not end a value while a
    // ")," still follows, so "Lab (2)" comes through whole in "(printer-name=Lab (2)),(a=b)"
    // except for its own last parenthesis.
    const char* end = FindBytes(value, rest, "),", 2);
    if (end == nullptr && closeAtParen)
        end = static_cast<const char*>(memchr(value, ')', rest));
    if (end == nullptr || end == value)
        return 0;
    return CopyText(out, size, value, static_cast<size_t>(end - value));
}

}  // namespace

const char* FindBytes(const char* hay, size_t length, const char* needle, size_t needleLength)
{
    // An empty needle is refused because memmem would report it as found at the start.
    if (hay == nullptr || needle == nullptr || needleLength == 0 || needleLength > length)
        return nullptr;
    return static_cast<const char*>(memmem(hay, length, needle, needleLength));
}

int findPrintName(const char* reply, int length, const char* key, char* name, size_t nameSize)
{
    if (reply == nullptr || key == nullptr || name == nullptr || key[0] == '\0')
        return 0;
    size_t len = Length(length);
    size_t keyLen = strlen(key);
    const char* k = FindBytes(reply, len, key, keyLen);
    if (k == nullptr)
        return 0;
    const char* value = k + keyLen;
    size_t rest = len - static_cast<size_t>(value - reply);
    // With the key "MDL:", the reply "MFG:X;MDL:AB 12;" gives "AB 12" and the result 5. Without a
    // closing ";" there is no result, so a reply cut off inside the name does not yield half a
    // name.
    const char* end = static_cast<const char*>(memchr(value, ';', rest));
    if (end == nullptr || end == value)
        return 0;
    return CopyText(name, nameSize, value, static_cast<size_t>(end - value));
}

int findPrintName_L(const char* reply, int length, char* name, size_t nameSize)
{
    if (reply == nullptr || name == nullptr)
        return 0;
    size_t len = Length(length);
    const char* k = FindBytes(reply, len, kMdnsKey, sizeof(kMdnsKey));
    if (k == nullptr)
        return 0;
    const char* value = k + sizeof(kMdnsKey);
    size_t rest = len - static_cast<size_t>(value - reply);
    // The closing quote must lie within the window; a NUL before it, or a quote straight after the
    // key, means no name.
    size_t window = rest < kMdnsNameWindow ? rest : kMdnsNameWindow;
    for (size_t i = 0; i < window; ++i) {
        if (value[i] == '\0')
            return 0;
        if (value[i] == '"') {
            if (i == 0)
                return 0;
            return CopyText(name, nameSize, value, i);
        }
    }
    return 0;
}

int findPrintName_FB(const char* reply, int length, char* name, size_t nameSize)
{
    if (reply == nullptr || name == nullptr)
        return 0;
    size_t len = Length(length);
    const char* oid = reinterpret_cast<const char*>(kSysDescrOid);
    size_t pos = 0;
    // A match too near the end, or one whose length byte is not usable, is passed over and the
    // search resumes one byte further on.
    while (pos < len) {
        const char* k = FindBytes(reply + pos, len - pos, oid, sizeof(kSysDescrOid));
        if (k == nullptr)
            return 0;
        size_t at = static_cast<size_t>(k - reply);
        if (at + kOidValueLengthOffset < len) {
            unsigned char valueLength = static_cast<unsigned char>(reply[at + kOidValueLengthOffset]);
            // Only BER's short form is read: 0 is an empty value, and from 128 on the byte is no
            // longer a plain length.
            if (valueLength >= 1 && valueLength <= 127) {
                // Refuses a value that claims more bytes than the reply still holds. The
                // subtraction cannot wrap, as the test above ensures at + 10 <= len.
                if (len - (at + kOidValueOffset) < valueLength)
                    return 0;
                size_t n = valueLength < kSnmpNameMax ? valueLength : kSnmpNameMax;
                char text[kSnmpNameMax + 1];
                memcpy(text, reply + at + kOidValueOffset, n);
                text[n] = '\0';
                // The name is the description up to its first ";", or all of the copied part if
                // there is none.
                char* semi = strchr(text, ';');
                if (semi != nullptr)
                    *semi = '\0';
                size_t textLen = strlen(text);
                if (textLen == 0)
                    return 0;
                return CopyText(name, nameSize, text, textLen);
            }
        }
        pos = at + 1;
    }
    return 0;
}

int findPrintMac(const char* reply, int length, char* mac, size_t macSize)
{
    // Without the fallback to a single ")", the address is found only when a ")," comes after it.
    return FindAttribute(reply, length, "x-mac-addr=", false, mac, macSize);
}

int findPrintNetName(const char* reply, int length, char* netname, size_t netnameSize)
{
    return FindAttribute(reply, length, "printer-name=", true, netname, netnameSize);
}
