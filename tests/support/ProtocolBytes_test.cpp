// The device-side bytes against byte strings copied from the protocols'
// wire tables.
#include "ProtocolBytes.h"

#include <gtest/gtest.h>

using namespace ProtocolBytes;

// The first two checks compare whole headers with literal bytes; the later ones read fields back
// through WordAt and so rest on that byte order.
TEST(ProtocolBytes, StandardHeaderAndImageData)
{
    const Bytes start = {0x41, 0x53, 0x50, 0x01, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0,
                         0,    0,    0,    0,    0, 0, 0, 0,    0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Header(2), start);
    const Bytes busyLock = {0x41, 0x53, 0x50, 0x01, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0,
                            0,    0,    0,    2,    0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Status, param1 and length all differ, so a swapped field would show, and 256 sets a byte
    // other than the last, so a wrong byte order would too.
    EXPECT_EQ(Header(0, 2, 7, 256), busyLock);
    EXPECT_EQ(WordAt(busyLock, 20), 256u);

    const Bytes data = ImageData(15, 3, 2, 1, 4, {0xAA, 0xBB}, 1);
    // An ASSERT, because the iterators at begin() + 32 below need a message at least that long.
    ASSERT_EQ(data.size(), 32u + 24 + 2);
    EXPECT_EQ(WordAt(data, 4), 5u);    // e_ScanImageData
    EXPECT_EQ(WordAt(data, 8), 1u);    // side
    EXPECT_EQ(WordAt(data, 20), 26u);  // data header and payload
    EXPECT_EQ(Bytes(data.begin() + 32, data.end()), Concat({Words({15, 3, 2, 1, 0, 4}), Bytes{0xAA, 0xBB}}));

    const Bytes settings = SettingsBlock(1169, 853);
    ASSERT_EQ(settings.size(), 100u);
    // Word 22 starts at byte 88 (22 * 4) and word 23 at 92; the word at 96 is the block's last.
    EXPECT_EQ(WordAt(settings, 88), 1169u);
    EXPECT_EQ(WordAt(settings, 92), 853u);
    EXPECT_EQ(WordAt(settings, 96), 0u);

    const Bytes started = StartJobMessage(settings);
    ASSERT_EQ(started.size(), 32u + 100);
    EXPECT_EQ(WordAt(started, 4), 9u);     // e_StartJob
    EXPECT_EQ(WordAt(started, 20), 100u);  // the block
    EXPECT_EQ(Bytes(started.begin() + 32, started.end()), settings);
    EXPECT_EQ(Messages({10, 11}), Concat({Header(10), Header(11)}));

    // Every line of the grey pattern differs from the next.
    const Bytes grey = Grey(5, 3, 1);
    // The line ranges below reach up to byte 10, so the size has to hold first.
    ASSERT_EQ(grey.size(), 15u);
    EXPECT_NE(Bytes(grey.begin(), grey.begin() + 5), Bytes(grey.begin() + 5, grey.begin() + 10));
    // One more in seed moves every byte by 31 modulo 251.
    EXPECT_NE(Grey(5, 3, 2), grey);
}

TEST(ProtocolBytes, A3HeadersAndData)
{
    // The extra parentheses keep the macro from taking the commas in the braces as argument
    // separators.
    EXPECT_EQ(A3Request(39), (Bytes{0x01, 0x50, 0x53, 0x41, 0x00, 0x00, 39, 0x00, 0, 0, 0, 0}));
    // The bytes within each number differ, so the low-byte-first order can be seen in both the
    // 16-bit and the 32-bit field.
    EXPECT_EQ(A3Reply(0x0102, 0x01020304),
              (Bytes{0x01, 0x50, 0x53, 0x41, 0x80, 0x00, 0x02, 0x01, 0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(A3ReplyWith(0, {9, 8}), (Bytes{0x01, 0x50, 0x53, 0x41, 0x80, 0x00, 0, 0, 2, 0, 0, 0, 9, 8}));
    EXPECT_EQ(A3RequestWith(7, {5}), (Bytes{0x01, 0x50, 0x53, 0x41, 0x00, 0x00, 7, 0, 1, 0, 0, 0, 5}));
    const Bytes data = A3Data(3, 4);
    ASSERT_EQ(data.size(), 36u);
    EXPECT_EQ(data[8], 24);  // 20-byte body and the payload
    EXPECT_EQ(data[12], 14);
    EXPECT_EQ(A3MessageOf(A3Request(11)), 11);
    // Two bytes are too few to hold the field at bytes 6 and 7.
    EXPECT_EQ(A3MessageOf(Bytes{1, 2}), 0xFFFF);
}
