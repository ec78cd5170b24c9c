/*
 * Checks the built-in tables for slips that would still compile, such as a doubled row, a misspelt
 * text or a model in two families. One test looks at counts and text shapes, the other compares
 * the family lists with the full lists. Both turn the fixed-size texts into strings first, so that
 * sets can find duplicates.
 */
#include "ModelTables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

std::string Text(const char (&text)[64])
{
    // The limit of 64 keeps the read inside the array even if a text had no terminating zero.
    return std::string(text, strnlen(text, 64));
}

std::string Key(const DeviceIdRow& row)
{
    return Text(row.mfg) + Text(row.mdl) + Text(row.cls);
}

}  // namespace

TEST(ModelTables, SizesAndShapes)
{
    const ModelTables& t = BuiltInModelTables();
    EXPECT_EQ(146u, t.supportDeviceID.count);
    EXPECT_EQ(145u, t.supportPrinterInfo.count);
    EXPECT_EQ(19u, t.kq2275PrinterInfo.count);
    EXPECT_EQ(28u, t.vj5468PrinterInfo.count);
    const size_t ids[] = {8, 3, 32, 18};
    // The third number is 31, not 32, because KQ6603 has no nickname.
    const size_t nicks[] = {8, 3, 31, 18};
    for (size_t f = 0; f < kFamilyCount; ++f) {
        EXPECT_EQ(ids[f], t.families[f].deviceIds.count) << f;
        // Names plus the empty end mark.
        ASSERT_EQ(nicks[f] + 1, t.families[f].nicknames.count) << f;
        EXPECT_EQ("", Text(t.families[f].nicknames.names[nicks[f]])) << f;
    }
    std::set<std::string> rows;
    for (size_t i = 0; i < t.supportDeviceID.count; ++i) {
        const DeviceIdRow& row = t.supportDeviceID.rows[i];
        EXPECT_EQ("MFG:Zarnel;", Text(row.mfg));
        EXPECT_EQ("CLS:PRINTER;", Text(row.cls));
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test.
        EXPECT_EQ(0, Text(row.mdl).rfind("MDL:", 0));
        EXPECT_EQ(';', Text(row.mdl).back());
        EXPECT_TRUE(rows.insert(Key(row)).second) << Key(row);
    }
    std::set<std::string> names;
    for (size_t i = 0; i < t.supportPrinterInfo.count; ++i) {
        std::string name = Text(t.supportPrinterInfo.names[i]);
        // The suffix " Series PS" has 10 characters, its leading blank included.
        EXPECT_EQ(" Series PS", name.substr(name.size() - 10)) << name;
        EXPECT_TRUE(names.insert(name).second) << name;
    }
}

TEST(ModelTables, FamiliesAreDisjointAndSupported)
{
    const ModelTables& t = BuiltInModelTables();
    std::set<std::string> supportedRows, supportedNames, seenRows, seenNames;
    for (size_t i = 0; i < t.supportDeviceID.count; ++i)
        supportedRows.insert(Key(t.supportDeviceID.rows[i]));
    for (size_t i = 0; i < t.supportPrinterInfo.count; ++i)
        supportedNames.insert(Text(t.supportPrinterInfo.names[i]));
    for (size_t f = 0; f < kFamilyCount; ++f) {
        const FamilyTable& family = t.families[f];
        for (size_t i = 0; i < family.deviceIds.count; ++i) {
            std::string key = Key(family.deviceIds.rows[i]);
            EXPECT_TRUE(supportedRows.count(key)) << key;
            EXPECT_TRUE(seenRows.insert(key).second) << "in two families: " << key;
        }
        // Stopping one short leaves out the end mark, which is not a supported name and would
        // repeat in each family.
        for (size_t i = 0; i + 1 < family.nicknames.count; ++i) {
            std::string name = Text(family.nicknames.names[i]);
            EXPECT_TRUE(supportedNames.count(name)) << name;
            EXPECT_TRUE(seenNames.insert(name).second) << "in two families: " << name;
        }
    }
    // The model words of KQ2275 and VJ5468 name no member of another family.
    for (const NameList* words : {&t.kq2275PrinterInfo, &t.vj5468PrinterInfo}) {
        // This needs seenRows filled by the loop above.
        for (size_t w = 0; w < words->count; ++w) {
            std::string word = Text(words->names[w]);
            for (const std::string& row : seenRows)
                EXPECT_EQ(std::string::npos, row.find(word)) << word << " in " << row;
        }
    }
}
