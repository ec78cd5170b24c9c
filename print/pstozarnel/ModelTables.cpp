// Model data of the supported printers: by IEEE 1284 device ID and by the
// PPD's ShortNickName, and the members of each printer family.
#include "ModelTables.h"

namespace {

// The rows run by model group: 22 for KQ22xx, 30 for VJ54xx, 8 for KQ33xx, 3 for KQ55xx, 32 for
// KQ66xx, 18 for KQ88xx, 30 for ZR and 3 for ZM, 146 in all. The blank and the closing semicolon
// take part in the match: "MDL:KQ2275DN series;" does not contain "MDL:KQ2275 series;", so a
// suffixed model (DN, W, ADW) needs a row of its own. The ZM texts carry no "series" word. All
// three texts must occur, so a device ID that spells its class key "CLASS:" instead of "CLS:" fits
// no row.
const DeviceIdRow kSupportDeviceID[] = {
    {"MFG:Zarnel;", "MDL:KQ2275 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ2276 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ2277 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ2278 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ2279 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ2280 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ2281 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ2282 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ2283 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ2284 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ2285 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ2286 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ2287 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ2288 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ2289 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ2290 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ2291 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ2292 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ2293 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ2275DN series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ2280W series;", "CLS:PRINTER;"},  {"MFG:Zarnel;", "MDL:KQ2293ADW series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:VJ5441 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:VJ5442 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:VJ5443 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:VJ5444 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:VJ5445 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:VJ5446 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:VJ5447 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:VJ5448 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:VJ5449 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:VJ5450 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:VJ5451 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:VJ5452 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:VJ5453 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:VJ5454 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:VJ5455 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:VJ5456 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:VJ5457 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:VJ5458 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:VJ5459 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:VJ5460 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:VJ5461 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:VJ5462 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:VJ5463 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:VJ5464 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:VJ5465 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:VJ5466 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:VJ5467 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:VJ5468 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:VJ5468DN series;", "CLS:PRINTER;"}, {"MFG:Zarnel;", "MDL:VJ5450W series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ3300 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ3303 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ3305 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ3307 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ3307DN series;", "CLS:PRINTER;"}, {"MFG:Zarnel;", "MDL:KQ3310 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ3312 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ3315 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ5581 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ5581DN series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ5583 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ6603 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ6604 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ6605 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ6606 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ6607 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ6608 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ6609 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ6610 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ6611 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ6612 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ6613 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ6614 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ6615 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ6616 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ6617 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ6618 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ6619 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ6620 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ6621 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ6622 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ6623 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ6624 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ6625 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ6626 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ6627 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ6628 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ6629 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ6630 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ6631 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ6632 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ6633 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ6634 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ8829 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ8830 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ8831 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ8832 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ8833 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ8834 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ8835 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ8836 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ8837 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ8838 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ8839 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ8840 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ8841 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ8842 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ8843 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ8844 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ8845 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ8846 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:ZR1001 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:ZR1002 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:ZR1003 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:ZR1004 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:ZR1005 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:ZR1006 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:ZR1007 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:ZR1008 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:ZR1009 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:ZR1010 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:ZR1011 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:ZR1012 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:ZR1013 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:ZR1014 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:ZR1015 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:ZR1016 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:ZR1017 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:ZR1018 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:ZR1019 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:ZR1020 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:ZR1021 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:ZR1022 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:ZR1023 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:ZR1024 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:ZR1025 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:ZR1026 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:ZR1027 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:ZR1028 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:ZR1029 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:ZR1030 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:ZM2100;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:ZM2200;", "CLS:PRINTER;"},          {"MFG:Zarnel;", "MDL:ZM2300;", "CLS:PRINTER;"},
};

// The nicknames follow the order of the device-ID rows, but the two tables must not be paired by
// index: KQ6603 has a device-ID row and no nickname, so from KQ6604 on a nickname sits one place
// earlier than its row. A nickname can't be built from the model text either, because the ZM
// models have "Series" here and not there. Each text has 64 bytes with the rest filled with zeros;
// a literal of more than 63 characters does not compile. This list has no empty end mark, so its
// count is the number of names.
const char kSupportPrinterInfo[][64] = {
    "Zarnel KQ2275 Series PS",   "Zarnel KQ2276 Series PS",    "Zarnel KQ2277 Series PS",   "Zarnel KQ2278 Series PS",
    "Zarnel KQ2279 Series PS",   "Zarnel KQ2280 Series PS",    "Zarnel KQ2281 Series PS",   "Zarnel KQ2282 Series PS",
    "Zarnel KQ2283 Series PS",   "Zarnel KQ2284 Series PS",    "Zarnel KQ2285 Series PS",   "Zarnel KQ2286 Series PS",
    "Zarnel KQ2287 Series PS",   "Zarnel KQ2288 Series PS",    "Zarnel KQ2289 Series PS",   "Zarnel KQ2290 Series PS",
    "Zarnel KQ2291 Series PS",   "Zarnel KQ2292 Series PS",    "Zarnel KQ2293 Series PS",   "Zarnel KQ2275DN Series PS",
    "Zarnel KQ2280W Series PS",  "Zarnel KQ2293ADW Series PS", "Zarnel VJ5441 Series PS",   "Zarnel VJ5442 Series PS",
    "Zarnel VJ5443 Series PS",   "Zarnel VJ5444 Series PS",    "Zarnel VJ5445 Series PS",   "Zarnel VJ5446 Series PS",
    "Zarnel VJ5447 Series PS",   "Zarnel VJ5448 Series PS",    "Zarnel VJ5449 Series PS",   "Zarnel VJ5450 Series PS",
    "Zarnel VJ5451 Series PS",   "Zarnel VJ5452 Series PS",    "Zarnel VJ5453 Series PS",   "Zarnel VJ5454 Series PS",
    "Zarnel VJ5455 Series PS",   "Zarnel VJ5456 Series PS",    "Zarnel VJ5457 Series PS",   "Zarnel VJ5458 Series PS",
    "Zarnel VJ5459 Series PS",   "Zarnel VJ5460 Series PS",    "Zarnel VJ5461 Series PS",   "Zarnel VJ5462 Series PS",
    "Zarnel VJ5463 Series PS",   "Zarnel VJ5464 Series PS",    "Zarnel VJ5465 Series PS",   "Zarnel VJ5466 Series PS",
    "Zarnel VJ5467 Series PS",   "Zarnel VJ5468 Series PS",    "Zarnel VJ5468DN Series PS", "Zarnel VJ5450W Series PS",
    "Zarnel KQ3300 Series PS",   "Zarnel KQ3303 Series PS",    "Zarnel KQ3305 Series PS",   "Zarnel KQ3307 Series PS",
    "Zarnel KQ3307DN Series PS", "Zarnel KQ3310 Series PS",    "Zarnel KQ3312 Series PS",   "Zarnel KQ3315 Series PS",
    "Zarnel KQ5581 Series PS",   "Zarnel KQ5581DN Series PS",  "Zarnel KQ5583 Series PS",   "Zarnel KQ6604 Series PS",
    "Zarnel KQ6605 Series PS",   "Zarnel KQ6606 Series PS",    "Zarnel KQ6607 Series PS",   "Zarnel KQ6608 Series PS",
    "Zarnel KQ6609 Series PS",   "Zarnel KQ6610 Series PS",    "Zarnel KQ6611 Series PS",   "Zarnel KQ6612 Series PS",
    "Zarnel KQ6613 Series PS",   "Zarnel KQ6614 Series PS",    "Zarnel KQ6615 Series PS",   "Zarnel KQ6616 Series PS",
    "Zarnel KQ6617 Series PS",   "Zarnel KQ6618 Series PS",    "Zarnel KQ6619 Series PS",   "Zarnel KQ6620 Series PS",
    "Zarnel KQ6621 Series PS",   "Zarnel KQ6622 Series PS",    "Zarnel KQ6623 Series PS",   "Zarnel KQ6624 Series PS",
    "Zarnel KQ6625 Series PS",   "Zarnel KQ6626 Series PS",    "Zarnel KQ6627 Series PS",   "Zarnel KQ6628 Series PS",
    "Zarnel KQ6629 Series PS",   "Zarnel KQ6630 Series PS",    "Zarnel KQ6631 Series PS",   "Zarnel KQ6632 Series PS",
    "Zarnel KQ6633 Series PS",   "Zarnel KQ6634 Series PS",    "Zarnel KQ8829 Series PS",   "Zarnel KQ8830 Series PS",
    "Zarnel KQ8831 Series PS",   "Zarnel KQ8832 Series PS",    "Zarnel KQ8833 Series PS",   "Zarnel KQ8834 Series PS",
    "Zarnel KQ8835 Series PS",   "Zarnel KQ8836 Series PS",    "Zarnel KQ8837 Series PS",   "Zarnel KQ8838 Series PS",
    "Zarnel KQ8839 Series PS",   "Zarnel KQ8840 Series PS",    "Zarnel KQ8841 Series PS",   "Zarnel KQ8842 Series PS",
    "Zarnel KQ8843 Series PS",   "Zarnel KQ8844 Series PS",    "Zarnel KQ8845 Series PS",   "Zarnel KQ8846 Series PS",
    "Zarnel ZR1001 Series PS",   "Zarnel ZR1002 Series PS",    "Zarnel ZR1003 Series PS",   "Zarnel ZR1004 Series PS",
    "Zarnel ZR1005 Series PS",   "Zarnel ZR1006 Series PS",    "Zarnel ZR1007 Series PS",   "Zarnel ZR1008 Series PS",
    "Zarnel ZR1009 Series PS",   "Zarnel ZR1010 Series PS",    "Zarnel ZR1011 Series PS",   "Zarnel ZR1012 Series PS",
    "Zarnel ZR1013 Series PS",   "Zarnel ZR1014 Series PS",    "Zarnel ZR1015 Series PS",   "Zarnel ZR1016 Series PS",
    "Zarnel ZR1017 Series PS",   "Zarnel ZR1018 Series PS",    "Zarnel ZR1019 Series PS",   "Zarnel ZR1020 Series PS",
    "Zarnel ZR1021 Series PS",   "Zarnel ZR1022 Series PS",    "Zarnel ZR1023 Series PS",   "Zarnel ZR1024 Series PS",
    "Zarnel ZR1025 Series PS",   "Zarnel ZR1026 Series PS",    "Zarnel ZR1027 Series PS",   "Zarnel ZR1028 Series PS",
    "Zarnel ZR1029 Series PS",   "Zarnel ZR1030 Series PS",    "Zarnel ZM2100 Series PS",   "Zarnel ZM2200 Series PS",
    "Zarnel ZM2300 Series PS",
};

// These are bare model words, looked for inside a longer text, so a suffixed model needs no entry:
// "KQ2280" is found in "Zarnel KQ2280W Series PS" as well as in "Zarnel KQ2280 Series PS". The 19
// words therefore cover the 22 KQ22xx nicknames, with KQ2275DN, KQ2280W and KQ2293ADW caught by
// their base words. A shortened word such as "KQ22" would claim any later model that starts the
// same way. There is no end mark, and the count is the number of words.
const char kKq2275PrinterInfo[][64] = {
    "KQ2275", "KQ2276", "KQ2277", "KQ2278", "KQ2279", "KQ2280", "KQ2281", "KQ2282", "KQ2283", "KQ2284",
    "KQ2285", "KQ2286", "KQ2287", "KQ2288", "KQ2289", "KQ2290", "KQ2291", "KQ2292", "KQ2293",
};

// The same substring rule applies here: 28 words cover the 30 VJ54xx nicknames, since "VJ5468"
// also occurs in VJ5468DN and "VJ5450" in VJ5450W. All words are six characters long and differ,
// so no word is part of another and their order does not change which texts match.
const char kVj5468PrinterInfo[][64] = {
    "VJ5441", "VJ5442", "VJ5443", "VJ5444", "VJ5445", "VJ5446", "VJ5447", "VJ5448", "VJ5449", "VJ5450",
    "VJ5451", "VJ5452", "VJ5453", "VJ5454", "VJ5455", "VJ5456", "VJ5457", "VJ5458", "VJ5459", "VJ5460",
    "VJ5461", "VJ5462", "VJ5463", "VJ5464", "VJ5465", "VJ5466", "VJ5467", "VJ5468",
};

// Family rows repeat rows of kSupportDeviceID text for text, because the unit test looks up the
// joined three texts of each one in the full table. A change to a model must be made in both
// places. Membership is by listing and not by number range: KQ3301 or KQ3309 would not match,
// although both lie between KQ3300 and KQ3315. KQ3307DN has its own row since "MDL:KQ3307 series;"
// does not occur in its device ID.
const DeviceIdRow kKQ3307_1284info[] = {
    {"MFG:Zarnel;", "MDL:KQ3300 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ3303 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ3305 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ3307 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ3307DN series;", "CLS:PRINTER;"}, {"MFG:Zarnel;", "MDL:KQ3310 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ3312 series;", "CLS:PRINTER;"},   {"MFG:Zarnel;", "MDL:KQ3315 series;", "CLS:PRINTER;"},
};
// The family has three members, and the number between them, KQ5582, is not one. A row added here
// also has to be added to kSupportDeviceID, and must stay out of the other family tables, which
// share no row with one another.
const DeviceIdRow kKQ5581_1284info[] = {
    {"MFG:Zarnel;", "MDL:KQ5581 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ5581DN series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ5583 series;", "CLS:PRINTER;"},
};
// This range has no gaps: KQ6603 to KQ6634 gives 6634 - 6603 + 1 = 32 rows. KQ6603 is a member by
// device ID alone, because the nickname list of this family starts at KQ6604; a printer of that
// model can't be placed in the family by its nickname.
const DeviceIdRow kKQ6634_1284info[] = {
    {"MFG:Zarnel;", "MDL:KQ6603 series;", "CLS:PRINTER;"}, {"MFG:Zarnel;", "MDL:KQ6604 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ6605 series;", "CLS:PRINTER;"}, {"MFG:Zarnel;", "MDL:KQ6606 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ6607 series;", "CLS:PRINTER;"}, {"MFG:Zarnel;", "MDL:KQ6608 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ6609 series;", "CLS:PRINTER;"}, {"MFG:Zarnel;", "MDL:KQ6610 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ6611 series;", "CLS:PRINTER;"}, {"MFG:Zarnel;", "MDL:KQ6612 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ6613 series;", "CLS:PRINTER;"}, {"MFG:Zarnel;", "MDL:KQ6614 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ6615 series;", "CLS:PRINTER;"}, {"MFG:Zarnel;", "MDL:KQ6616 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ6617 series;", "CLS:PRINTER;"}, {"MFG:Zarnel;", "MDL:KQ6618 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ6619 series;", "CLS:PRINTER;"}, {"MFG:Zarnel;", "MDL:KQ6620 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ6621 series;", "CLS:PRINTER;"}, {"MFG:Zarnel;", "MDL:KQ6622 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ6623 series;", "CLS:PRINTER;"}, {"MFG:Zarnel;", "MDL:KQ6624 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ6625 series;", "CLS:PRINTER;"}, {"MFG:Zarnel;", "MDL:KQ6626 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ6627 series;", "CLS:PRINTER;"}, {"MFG:Zarnel;", "MDL:KQ6628 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ6629 series;", "CLS:PRINTER;"}, {"MFG:Zarnel;", "MDL:KQ6630 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ6631 series;", "CLS:PRINTER;"}, {"MFG:Zarnel;", "MDL:KQ6632 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ6633 series;", "CLS:PRINTER;"}, {"MFG:Zarnel;", "MDL:KQ6634 series;", "CLS:PRINTER;"},
};
// KQ8829 to KQ8846 without gaps gives 8846 - 8829 + 1 = 18 rows. The table is named after its last
// member, not its first, as is the KQ6634 one.
const DeviceIdRow kKQ8846_1284info[] = {
    {"MFG:Zarnel;", "MDL:KQ8829 series;", "CLS:PRINTER;"}, {"MFG:Zarnel;", "MDL:KQ8830 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ8831 series;", "CLS:PRINTER;"}, {"MFG:Zarnel;", "MDL:KQ8832 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ8833 series;", "CLS:PRINTER;"}, {"MFG:Zarnel;", "MDL:KQ8834 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ8835 series;", "CLS:PRINTER;"}, {"MFG:Zarnel;", "MDL:KQ8836 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ8837 series;", "CLS:PRINTER;"}, {"MFG:Zarnel;", "MDL:KQ8838 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ8839 series;", "CLS:PRINTER;"}, {"MFG:Zarnel;", "MDL:KQ8840 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ8841 series;", "CLS:PRINTER;"}, {"MFG:Zarnel;", "MDL:KQ8842 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ8843 series;", "CLS:PRINTER;"}, {"MFG:Zarnel;", "MDL:KQ8844 series;", "CLS:PRINTER;"},
    {"MFG:Zarnel;", "MDL:KQ8845 series;", "CLS:PRINTER;"}, {"MFG:Zarnel;", "MDL:KQ8846 series;", "CLS:PRINTER;"},
};

// Nickname lists end with an empty mark.
const char kKQ3307_printerinfo[][64] = {
    "Zarnel KQ3300 Series PS", "Zarnel KQ3303 Series PS",   "Zarnel KQ3305 Series PS",
    "Zarnel KQ3307 Series PS", "Zarnel KQ3307DN Series PS", "Zarnel KQ3310 Series PS",
    "Zarnel KQ3312 Series PS", "Zarnel KQ3315 Series PS",   "",
};
// Three names and the mark make a count of 4. A loop over the names stops at count - 1 or at the
// empty text, and a new name has to go before the mark, or a reader that stops there would miss
// it.
const char kKQ5581_printerinfo[][64] = {
    "Zarnel KQ5581 Series PS",
    "Zarnel KQ5581DN Series PS",
    "Zarnel KQ5583 Series PS",
    "",
};
// The 31 names and the mark make 32 entries, which equals the 32 device-ID rows of this family by
// coincidence. The equal counts do not mean that the lists run in step: entry 0 is KQ6604 here and
// KQ6603 there, and entry 31 is the end mark here and KQ6634 there.
const char kKQ6634_printerinfo[][64] = {
    "Zarnel KQ6604 Series PS", "Zarnel KQ6605 Series PS", "Zarnel KQ6606 Series PS", "Zarnel KQ6607 Series PS",
    "Zarnel KQ6608 Series PS", "Zarnel KQ6609 Series PS", "Zarnel KQ6610 Series PS", "Zarnel KQ6611 Series PS",
    "Zarnel KQ6612 Series PS", "Zarnel KQ6613 Series PS", "Zarnel KQ6614 Series PS", "Zarnel KQ6615 Series PS",
    "Zarnel KQ6616 Series PS", "Zarnel KQ6617 Series PS", "Zarnel KQ6618 Series PS", "Zarnel KQ6619 Series PS",
    "Zarnel KQ6620 Series PS", "Zarnel KQ6621 Series PS", "Zarnel KQ6622 Series PS", "Zarnel KQ6623 Series PS",
    "Zarnel KQ6624 Series PS", "Zarnel KQ6625 Series PS", "Zarnel KQ6626 Series PS", "Zarnel KQ6627 Series PS",
    "Zarnel KQ6628 Series PS", "Zarnel KQ6629 Series PS", "Zarnel KQ6630 Series PS", "Zarnel KQ6631 Series PS",
    "Zarnel KQ6632 Series PS", "Zarnel KQ6633 Series PS", "Zarnel KQ6634 Series PS", "",
};
// Here the 18 names match the 18 device-ID rows in number and order, and the mark brings the count
// to 19. The names must stay equal to those in kSupportPrinterInfo, letter case included, for the
// test to find them.
const char kKQ8846_printerinfo[][64] = {
    "Zarnel KQ8829 Series PS",
    "Zarnel KQ8830 Series PS",
    "Zarnel KQ8831 Series PS",
    "Zarnel KQ8832 Series PS",
    "Zarnel KQ8833 Series PS",
    "Zarnel KQ8834 Series PS",
    "Zarnel KQ8835 Series PS",
    "Zarnel KQ8836 Series PS",
    "Zarnel KQ8837 Series PS",
    "Zarnel KQ8838 Series PS",
    "Zarnel KQ8839 Series PS",
    "Zarnel KQ8840 Series PS",
    "Zarnel KQ8841 Series PS",
    "Zarnel KQ8842 Series PS",
    "Zarnel KQ8843 Series PS",
    "Zarnel KQ8844 Series PS",
    "Zarnel KQ8845 Series PS",
    "Zarnel KQ8846 Series PS",
    "",
};

// The array is taken by reference so that the compiler deduces its length; a plain pointer does
// not fit the parameter and fails to compile, where a sizeof division would give a wrong number
// without an error. For the name tables the element type is a whole 64-character array, so
// kKq2275PrinterInfo gives 19, not 64 or 19 * 64. Being constexpr, it can be used in the
// static_assert checks below.
template <typename T, size_t N>
constexpr size_t CountOf(const T (&)[N])
{
    // The array itself is not read, which is why the parameter has no name.
    return N;
}

// The sum is 22 + 30 + 8 + 3 + 32 + 18 + 30 + 3 = 146. The table takes its length from its rows,
// so without this check a row lost or doubled in an edit would still compile. Adding a model means
// changing this number and the one in the unit test.
static_assert(CountOf(kSupportDeviceID) == 146, "device-ID rows of the supported printers");
// The sum is the same as for the device IDs except for the KQ66xx group, which has 31 names
// instead of 32: 146 - 1 = 145.
static_assert(CountOf(kSupportPrinterInfo) == 145, "nickname rows of the supported printers");
// The base models run without gaps, 2293 - 2275 + 1 = 19; the suffixed ones are not counted, as
// they have no word.
static_assert(CountOf(kKq2275PrinterInfo) == 19, "KQ2275 model words");
// Likewise 5468 - 5441 + 1 = 28, without the DN and W variants.
static_assert(CountOf(kVj5468PrinterInfo) == 28, "VJ5468 model words");
// The four families hold 8 + 3 + 32 + 18 = 61 of the 146 supported rows. Of the other 85, the 52
// KQ22xx and VJ54xx rows are covered by the model words, and the 33 ZR and ZM rows belong to no
// family table or word list. A supported printer without a family is thus a normal case for
// callers.
static_assert(CountOf(kKQ3307_1284info) == 8 && CountOf(kKQ5581_1284info) == 3 && CountOf(kKQ6634_1284info) == 32 &&
                  CountOf(kKQ8846_1284info) == 18,
              "family device-ID rows");
// Each number is one above the count of names: 8, 3, 31 and 18 names give 9, 4, 32 and 19. A list
// that lost its end mark would fail here, unless a name was added in the same edit, a case that
// the unit test catches by reading the last entry.
static_assert(CountOf(kKQ3307_printerinfo) == 9 && CountOf(kKQ5581_printerinfo) == 4 &&
                  CountOf(kKQ6634_printerinfo) == 32 && CountOf(kKQ8846_printerinfo) == 19,
              "family nickname rows plus end mark");

// The initialisers are matched by position, so they must keep the member order of ModelTables; the
// two full lists differ in type, but the two word lists are both NameList and could be swapped
// without a compile error. The families stand in the order of the PrinterFamily numbers, KQ3307 at
// 0 to KQ8846 at 3, so that the number can serve as index. A missing family entry would compile
// too, leaving a null pointer with count 0. The object holds pointers to the arrays above and
// copies no text, and all its values are constants, so it is ready before any code runs.
const ModelTables kBuiltIn = {
    {kSupportDeviceID, CountOf(kSupportDeviceID)},
    {kSupportPrinterInfo, CountOf(kSupportPrinterInfo)},
    {kKq2275PrinterInfo, CountOf(kKq2275PrinterInfo)},
    {kVj5468PrinterInfo, CountOf(kVj5468PrinterInfo)},
    {
        {{kKQ3307_1284info, CountOf(kKQ3307_1284info)}, {kKQ3307_printerinfo, CountOf(kKQ3307_printerinfo)}},
        {{kKQ5581_1284info, CountOf(kKQ5581_1284info)}, {kKQ5581_printerinfo, CountOf(kKQ5581_printerinfo)}},
        {{kKQ6634_1284info, CountOf(kKQ6634_1284info)}, {kKQ6634_printerinfo, CountOf(kKQ6634_printerinfo)}},
        {{kKQ8846_1284info, CountOf(kKQ8846_1284info)}, {kKQ8846_printerinfo, CountOf(kKQ8846_printerinfo)}},
    },
};

}  // namespace

// Each call returns the same constant object, which lives as long as the program. Callers may keep
// the reference and the pointers in it, must not free them, and can read them from several threads
// without a lock, since nothing writes to the tables. This is the one way to reach them from
// outside, as the arrays have internal linkage.
const ModelTables& BuiltInModelTables()
{
    return kBuiltIn;
}
