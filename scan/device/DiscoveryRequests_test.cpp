// The three discovery requests, byte for byte, and the community setting.
#include "DiscoveryRequests.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <string>
#include <vector>

namespace {

// Characters other than hex digits are dropped before pairing, so spaces may group the bytes in
// any way; an odd last digit is ignored.
std::vector<uint8_t> Hex(const std::string& hex)
{
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : hex)
        if (isxdigit(static_cast<unsigned char>(c)))
            digits.push_back(c);
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::vector<uint8_t> Ascii(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(DiscoveryRequests, SlpAttributeRequest)
{
    auto expected = Cat({Hex("02 06 000038 2000 000000 31CC 0002"), Ascii("en"), Hex("0000 0017"),
                         Ascii("service:printer:raw-tcp"), Hex("0007"), Ascii("DEFAULT"), Hex("0000 0000")});
    // Checks the hand-built expectation first, so a slip in it shows up as a wrong size and not as
    // a puzzling byte difference.
    ASSERT_EQ(expected.size(), 56u);
    EXPECT_EQ(std::vector<uint8_t>(requestCmd2, requestCmd2 + kSlpRequestSize), expected);
}

TEST(DiscoveryRequests, MdnsQuery)
{
    auto expected = Cat({Hex("0000 0000 0002 0000 0000 0000 0C"), Ascii("_host-config"), Hex("04"), Ascii("_udp"),
                         Hex("05"), Ascii("local"), Hex("00 0021 0001 0D"), Ascii("_network-scan"), Hex("04"),
                         Ascii("_tcp"), Hex("05"), Ascii("local"), Hex("00 0021 0001")});
    ASSERT_EQ(expected.size(), 71u);
    EXPECT_EQ(std::vector<uint8_t>(requestCmd_L, requestCmd_L + kMdnsRequestSize), expected);
}

TEST(DiscoveryRequests, SnmpGetRequest)
{
    auto expected = Cat({Hex("3026 020100 0406"), Ascii("tarnow"),
                         Hex("A019 020100 020100 020100 300E 300C 06082B06010201010100 0500")});
    ASSERT_EQ(expected.size(), 40u);
    EXPECT_EQ(std::vector<uint8_t>(requestCmd_FB, requestCmd_FB + kSnmpRequestSize), expected);
    // Ties the builder to the fixed array: the default community must reproduce it exactly.
    EXPECT_EQ(DiscoveryRequests::BuildSnmpRequest("tarnow"), expected);
}

// The order of steps matters. The setting is process-wide and cannot be unset again, so the
// environment cases have to run before the first successful SetSnmpCommunity. The first check also
// needs the environment variable to be absent and no earlier test to have set a community.
TEST(DiscoveryRequests, CommunitySetting)
{
    EXPECT_EQ(DiscoveryRequests::GetSnmpCommunity(), "tarnow");
    auto req = DiscoveryRequests::BuildSnmpRequest("public");
    // "public" has six letters like "tarnow", so both length bytes stay at 0x26 and 0x06 and only
    // the text differs.
    auto expected = Cat({Hex("3026 020100 0406"), Ascii("public"),
                         Hex("A019 020100 020100 020100 300E 300C 06082B06010201010100 0500")});
    EXPECT_EQ(req, expected);
    auto longer = DiscoveryRequests::BuildSnmpRequest("scan-community");
    // The 14-letter community adds 8 bytes to the 40. The outer length leaves out its own tag and
    // length byte, hence 48 - 2 = 46 or 0x2E.
    EXPECT_EQ(longer.size(), 48u);
    EXPECT_EQ(longer[1], 0x2E);
    EXPECT_EQ(longer[6], 14);

    EXPECT_FALSE(DiscoveryRequests::SetSnmpCommunity(""));
    EXPECT_FALSE(DiscoveryRequests::SetSnmpCommunity(nullptr));
    // One byte over the limit of 64.
    EXPECT_FALSE(DiscoveryRequests::SetSnmpCommunity(std::string(65, 'c').c_str()));
    EXPECT_EQ(DiscoveryRequests::GetSnmpCommunity(), "tarnow");
    // The environment names the community until the program sets one.
    setenv(DiscoveryRequests::kCommunityEnvironment, "sitecomm", 1);
    EXPECT_EQ(DiscoveryRequests::GetSnmpCommunity(), "sitecomm");
    // An empty variable counts as none, so the default shows again.
    setenv(DiscoveryRequests::kCommunityEnvironment, "", 1);
    EXPECT_EQ(DiscoveryRequests::GetSnmpCommunity(), "tarnow");
    unsetenv(DiscoveryRequests::kCommunityEnvironment);
    EXPECT_TRUE(DiscoveryRequests::SetSnmpCommunity("private1"));
    EXPECT_EQ(DiscoveryRequests::GetSnmpCommunity(), "private1");
    // Puts the default text back for later tests in the process. The setting still counts as
    // explicit, so the environment is ignored from here on.
    EXPECT_TRUE(DiscoveryRequests::SetSnmpCommunity(DiscoveryRequests::kDefaultCommunity));
}

}  // namespace
