// CTScanner_M: model groups, scan parameters (resolution mapping, scan
// window, pools, page buffer) and the device ability block.
#include "CTScanner_M.h"

#include "CNetworkStream.h"
#include "ResultCodes.h"
#include "ScanLog.h"
#include "ScanUtil.h"
#include "searchMFP.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace {

// Floor for the device-side page length in both SetScanParameter overloads. The on-time test
// further down uses the literal 95 for the same limit, so change the two together. It is unsigned
// so that std::max can pair it with m_outLenght without a cast.
constexpr unsigned kMinLines = 96;
// Largest page side in pixels the engine takes from the front end.
constexpr uint64_t kMaxPixels = 0x7FFFFFFFull;

// A view of two tables and their lengths. It owns nothing, so the arrays it points to must outlive
// it; the ones used here have static storage.
struct ModelList {
    const char* const* names;
    size_t nameCount;
    const uint16_t* pids;
    size_t pidCount;
};

// Takes the arrays by reference so that N and M are deduced from their types. Adding a row to a
// table then needs no count changed by hand.
template <size_t N, size_t M>
constexpr ModelList List(const char* const (&names)[N], const uint16_t (&pids)[M])
{
    return ModelList{names, N, pids, M};
}

// A match on either the name or the PID is enough, and a name that matches nothing still falls
// through to the PID. Names match as substrings, so "Zarnel MC1050" hits "MC1050". A null or empty
// name skips the first loop and a PID of 0 skips the second, so a device with neither is in no
// list.
bool InList(const ModelList& list, const char* name, unsigned pid)
{
    if (name != nullptr && name[0] != '\0')
        for (size_t i = 0; i < list.nameCount; ++i)
            if (stristr(name, list.names[i]) != nullptr)
                return true;
    if (pid != 0)
        for (size_t i = 0; i < list.pidCount; ++i)
            if (list.pids[i] == pid)
                return true;
    return false;
}

// Model groups (platform type 10: A with the longer flatbed, B; type 16: C).
const char* const kGroupANames[] = {"MC1050"};
// Both PIDs and the name of group A also stand in the group B tables, so a type 10 device that
// matches A matches B as well. Keep that overlap when editing: the ability block applies the two
// groups one after the other.
const uint16_t kGroupAPids[] = {0x0150, 0x0151};
const char* const kGroupBNames[] = {"MC1050", "MC1060", "MC1070", "MC1080", "MC1090", "MC1100"};
const uint16_t kGroupBPids[] = {0x014F, 0x0150, 0x0151, 0x0152, 0x0153, 0x0154,
                                0x0155, 0x0156, 0x0157, 0x0158, 0x0160, 0x0162};
const char* const kGroupCNames[] = {"ME1100", "ME1110", "ME1120"};
const uint16_t kGroupCPids[] = {0x01D8, 0x01D9, 0x01DA, 0x01DB, 0x01DC};

// Ability lists: flatbed-only models of types 1 and 16, duplex models of
// types 1 and 16, feeder models of type 12.
const char* const kFlatbedNames[] = {"MA1000", "MA1010", "ME1000"};
const uint16_t kFlatbedPids[] = {0x0107, 0x0108, 0x0109, 0x0110, 0x0111, 0x0112, 0x01CE};
const char* const kDuplexNames[] = {"MA1500", "MA1510", "MA1520", "ME1150", "ME1160"};
const uint16_t kDuplexPids[] = {0x013C, 0x013D, 0x013E, 0x013F, 0x0140, 0x0141, 0x0142,
                                0x01DE, 0x01DF, 0x01E0, 0x01E2, 0x0120, 0x0125};
const char* const kFeederNames[] = {"MD1500", "MD1510", "MD1520", "MD1530"};
const uint16_t kFeederPids[] = {0x0190, 0x0195, 0x019A, 0x01A0, 0x01A5, 0x01B0, 0x01B1, 0x01B2, 0x01C0, 0x01C1};

const ModelList kGroupA = List(kGroupANames, kGroupAPids);
const ModelList kGroupB = List(kGroupBNames, kGroupBPids);
const ModelList kGroupC = List(kGroupCNames, kGroupCPids);
const ModelList kFlatbedOnly = List(kFlatbedNames, kFlatbedPids);
const ModelList kDuplex = List(kDuplexNames, kDuplexPids);
const ModelList kFeeder = List(kFeederNames, kFeederPids);

// The family's default model name.
const char kDefaultModelName[] = "ZR-MFP10";

}  // namespace

// The platform type is tested first, so a listed name or PID on another platform type does not
// count. The other two group tests work the same way.
bool CTScanner_M::InModelGroupA(unsigned platformType, const char* name, unsigned pid)
{
    return platformType == 10 && InList(kGroupA, name, pid);
}

bool CTScanner_M::InModelGroupB(unsigned platformType, const char* name, unsigned pid)
{
    return platformType == 10 && InList(kGroupB, name, pid);
}

bool CTScanner_M::InModelGroupC(unsigned platformType, const char* name, unsigned pid)
{
    return platformType == 16 && InList(kGroupC, name, pid);
}

// The short form works from pixel edges instead of a parameter block and does no resolution
// mapping: the device scans at resX. A call after the job has started changes nothing and still
// returns ERROR_None.
int CTScanner_M::SetScanParameter(int resX, int resY, int colorMode, unsigned startX, unsigned startY, unsigned endX,
                                  unsigned endY, int, int scanSrc)
{
    scani_debug_msg("CTScanner::SetScanParameter: resX(%d), resY(%d), colorMode(%d), startX(%d), startY(%d), "
                    "endX(%d), endY(%d), scanSrc(%d)\n",
                    resX, resY, colorMode, startX, startY, endX, endY, scanSrc);
    if (JobStarted())
        return ERROR_None;
    // resX is a divisor below, and the edge tests keep the unsigned subtractions for width and
    // length from wrapping. Empty areas are refused too, since equal edges fail.
    if (resX <= 0 || resY <= 0 || resX > 65535 || endX <= startX || endY <= startY) {
        m_bParamAccepted.store(false);
        return ERROR_ParameterInvalid;
    }
    const unsigned r = static_cast<unsigned>(resX);
    m_outWidth = endX - startX;
    m_outLenght = endY - startY;
    m_inWidth = m_outWidth;
    // Only the device side is raised to 96 lines; m_outLenght keeps what was asked for.
    m_inLength = std::max(m_outLenght, kMinLines);
    m_nColorMode = colorMode;
    m_nScanSrc = scanSrc;
    m_nResolution = resX;
    m_bImageScale = false;
    m_nResMFP = r;
    // Indexed by scanSrc, with 4 giving no flags at all. A source outside 0 to 4 leaves
    // SourceFlags as they were.
    static const uint32_t kSource[] = {SCAN_SOURCE_FLATBED, SCAN_SOURCE_ADF, SCAN_SOURCE_DUPLEX,
                                       SCAN_SOURCE_ADF | SCAN_SOURCE_FLATBED, 0};
    if (scanSrc >= 0 && scanSrc <= 4)
        m_settings.SourceFlags = kSource[scanSrc];
    if (scanSrc == 3)
        m_bManualDuplex.store(true);
    m_settings.ScanType = (colorMode != 0 && colorMode != 2) ? 1 : 0;
    m_settings.Resolution = r;
    // Pixels become 1/100 inch, with the product taken in 64 bits so it cannot wrap. Left and top
    // round down while right and bottom round up, so the window never cuts into the requested
    // area. At 300 dpi, startX 300 gives 100, and a width of 1000 adds 333.3, so right becomes
    // 434.
    int64_t left = static_cast<int64_t>(static_cast<uint64_t>(startX) * 100 / r);
    int64_t top = static_cast<int64_t>(static_cast<uint64_t>(startY) * 100 / r);
    int64_t right = static_cast<int64_t>(std::ceil(static_cast<float>(m_inWidth) * 100.0f / r + left));
    int64_t bottom = static_cast<int64_t>(std::ceil(static_cast<float>(m_inLength) * 100.0f / r + top));
    const bool feeder = scanSrc == 1 || scanSrc == 2 || scanSrc == 3;
    const int64_t wl = feeder ? 850 : 853;
    const int64_t ll = feeder ? 1500 : 1169;
    // Each edge is capped by itself, so an area reaching past the glass or the feeder is shortened
    // rather than refused.
    m_settings.ScanWindow.Left = static_cast<uint32_t>(std::min(left, wl));
    m_settings.ScanWindow.Top = static_cast<uint32_t>(std::min(top, ll));
    m_settings.ScanWindow.Right = static_cast<uint32_t>(std::min(right, wl));
    m_settings.ScanWindow.Bottom = static_cast<uint32_t>(std::min(bottom, ll));
    LineSizes(colorMode, m_inWidth, m_outWidth, m_iLineBytesIn, m_iLineBytesOut, m_nBitsPerPixel);
    m_nRawImageSize = m_iLineBytesIn * m_inLength;
    m_bParamAccepted.store(true);
    return ERROR_None;
}

// The work is done in locals first: the size checks and the buffer reservation come before any
// derived member is written. A block refused there therefore leaves the earlier geometry in place
// and only turns m_bParamAccepted off.
int CTScanner_M::SetScanParameter(tagScanParameter* p)
{
    if (p == nullptr)
        return ERROR_NULL_Point;
    int result = ERROR_None;
    if (!BeginParameterBlock(p, result))
        return result;

    // Raw data of types 10 and 12 is fitted as it arrives unless the job
    // asks for something that needs the whole page.
    const int scaleRate = p->ImageScaleRate;
    // Scale rates from 25 up, other than 100, need the whole page; a rate below 25 does not end
    // on-time fitting. These tests, and scaleRate itself, use the block as it stands before
    // CorrectParameterBlock.
    bool onTime = m_cPlatformType == 10 || m_cPlatformType == 12;
    if (onTime && (p->AutoDeskew != 0 || p->AutoSize != 0 || p->DetectionBlankPage != 0 || p->MixedSize != 0 ||
                   p->RemoveBackGround != 0 || p->DocumentOrientation != 0 || p->ImageRotateVal != 0 ||
                   p->ColorFilter != 0 || p->colorMode == 8 || (scaleRate >= 25 && scaleRate != 100))) {
        onTime = false;
        scani_debug_msg("CTScanner_M::SetScanParameter: set m_bRowdataOnTime to false\n");
    }

    // Works on the caller's block in place, so width, resolution, colour mode and source are read
    // only after it.
    CorrectParameterBlock(p);
    uint64_t width = p->Width;
    // Rounds up to a multiple of 4, for example 2481 to 2484. The sum is formed in 64 bits, so
    // even the largest 32-bit width cannot wrap before the limit is tested.
    if (p->AutoSize != 0)
        width = (width + 3) / 4 * 4;
    if (width > kMaxPixels) {
        scani_debug_msg("CTScanner_M::SetScanParameter: width %llu refused\n", static_cast<unsigned long long>(width));
        m_bParamAccepted.store(false);
        return ERROR_ParameterInvalid;
    }
    const unsigned r = p->resX;
    const int colorMode = p->colorMode;
    const int scanSrc = p->scanSrc;

    // Geometry, all in 64 bits.
    uint64_t outWidth = width;
    // The out values are the page the front end gets, the in values the page the device sends.
    // They start equal and drift apart through paper size, rounding, the line minimum and scaling.
    uint64_t outLength = p->Height;
    uint64_t inWidth = width;
    uint64_t inLength = p->Height;
    if (p->PaperSize != 0 && colorMode == 0 && scanSrc != 0) {
        int pw = 0, ph = 0;
        // Dividing by 2540 means the paper size is in 1/100 mm. At 300 dpi a width of 21000 gives
        // 2480 pixels and a height of 29700 gives 3507, fractions dropped. Only the device side
        // changes, and a failed lookup or a zero side keeps the requested size.
        if (CImageEffect::GetPaperSize2(static_cast<int>(p->PaperSize), pw, ph) == 0 && pw > 0 && ph > 0) {
            inWidth = static_cast<uint64_t>(static_cast<float>(r) * static_cast<float>(pw) / 2540.0f);
            inLength = static_cast<uint64_t>(static_cast<float>(r) * static_cast<float>(ph) / 2540.0f);
        }
    }
    inWidth = (inWidth + 3) / 4 * 4;
    inLength = std::max<uint64_t>(inLength, kMinLines);
    // Tests the requested length, because inLength has already been raised to 96 and would never
    // be this short.
    if (outLength <= 95 && onTime) {
        onTime = false;
        scani_debug_msg("CTScanner_M::SetScanParameter: outLenght < 96\xEF\xBC\x8Cset m_bRowdataOnTime to false\n");
    }

    // The device resolution.
    unsigned resMFP = r;
    bool scaled = false;
    // Resolutions the device is asked for directly come first, otherwise 75 would fall into the
    // branch for 149 and below. The others go to a higher step, such as 100 to 150 or 200 to 300;
    // 400 goes to 1200 on the flatbed and 600 elsewhere. Anything left above 600 is scanned at
    // 600, including 1200 from a feeder.
    if (r == 75 || r == 150 || r == 300 || r == 600 || (r == 1200 && scanSrc == 0)) {
        resMFP = r;
    } else if (r <= 149) {
        resMFP = 150;
        scaled = true;
    } else if (r <= 299) {
        resMFP = 300;
        scaled = true;
    } else if (r <= 599) {
        resMFP = scanSrc == 0 ? 1200 : 600;
        scaled = true;
    } else {
        resMFP = 600;
        scaled = true;
    }
    if (scaled) {
        // Multiplies before dividing to keep precision. A 200 dpi request 1656 wide and 2339 long
        // becomes 2484 by 3508 at 300 dpi.
        inWidth = (inWidth * resMFP / r + 3) / 4 * 4;
        inLength = inLength * resMFP / r;
    }
    // Checked again after scaling, which can enlarge a page that passed the first test: 50 dpi
    // scanned at 150 triples both sides. The later casts to unsigned rely on this check.
    if (inWidth > kMaxPixels || inLength > kMaxPixels || outLength > kMaxPixels) {
        scani_debug_msg("CTScanner_M::SetScanParameter: page of %llu x %llu refused\n",
                        static_cast<unsigned long long>(inWidth), static_cast<unsigned long long>(inLength));
        m_bParamAccepted.store(false);
        return ERROR_ParameterInvalid;
    }

    // Line sizes.
    uint64_t lineIn, lineOut;
    int bits;
    LineSizes(colorMode, inWidth, outWidth, lineIn, lineOut, bits);

    // The page buffer: allocated once, kept across jobs of this open.
    uint64_t bufferSize = (inLength + 32) * (lineIn + 164);
    if (scaled) {
        // Either side can be the larger one: a 200 dpi page arrives bigger at 300, while an 800
        // dpi page arrives smaller at 600.
        bufferSize = std::max(bufferSize, (outLength + 4) * (lineOut + 164));
        if (r >= 1200)
            bufferSize = (inLength + 4) * (inWidth * (bits == 24 ? 3 : 1) + 164);
    }
    if (!m_imageBuffer.data) {
        if (m_imageBuffer.Reserve(bufferSize) == nullptr) {
            scani_debug_msg("CTScanner_M::SetScanParameter: mERROR_NoEnoughMemory and Abort Scan\n");
            m_bParamAccepted.store(false);
            return ERROR_NoEnoughMemory;
        }
    }

    // Accepted: keep the block and the derived values.
    p->Width = static_cast<uint32_t>(width);
    p->BitsPerPixelOut = static_cast<uint8_t>(bits);
    m_ScanParameter = *p;
    m_bRowdataOnTime.store(onTime);
    m_outWidth = static_cast<unsigned>(outWidth);
    m_outLenght = static_cast<unsigned>(outLength);
    scani_debug_msg("Image m_outWidth(%d), m_outLenght(%d)\n", m_outWidth, m_outLenght);
    m_inWidth = static_cast<unsigned>(inWidth);
    m_inLength = static_cast<unsigned>(inLength);
    scani_debug_msg("Image width(%d), lenght(%d)\n", m_inWidth, m_inLength);
    m_nColorMode = colorMode;
    m_nScanSrc = scanSrc;
    m_nResolution = r;
    m_nResMFP = resMFP;
    m_bImageScale = scaled;
    // Zero in these two members means the device works at the requested resolution.
    m_iWidthMFP = scaled ? m_inWidth : 0;
    m_iLengthMFP = scaled ? m_inLength : 0;

    // An unknown source keeps the previous SourceFlags, as in the short form.
    switch (scanSrc) {
    case 0:
        m_settings.SourceFlags = SCAN_SOURCE_FLATBED;
        break;
    case 1:
        m_settings.SourceFlags = SCAN_SOURCE_ADF;
        break;
    case 2:
        m_settings.SourceFlags = SCAN_SOURCE_DUPLEX;
        break;
    case 3:
        m_settings.SourceFlags = SCAN_SOURCE_ADF | SCAN_SOURCE_FLATBED;
        m_bManualDuplex.store(true);
        break;
    case 4:
        m_settings.SourceFlags = 0;
        break;
    default:
        break;
    }
    scani_debug_msg("colorMode:%d\n", m_nColorMode);
    m_settings.ScanType = (colorMode != 0 && colorMode != 2) ? 1 : 0;
    const unsigned resolution = scaled ? resMFP : r;
    m_settings.Resolution = resolution;

    // Scan window in 1/100 inch: the feeder sources within 8.5 x 15
    // inches, the others within 8.53 x 11.69 (14 for the longer flatbed).
    const bool feeder = scanSrc == 1 || scanSrc == 2 || scanSrc == 3;
    const int64_t flatbedBottom = m_bModelGroupA ? 1400 : 1169;
    WindowLimits limits;
    limits.right = feeder ? 850 : 853;
    limits.bottom = feeder ? 1500 : flatbedBottom;
    // The split differs from the two limits above: only source 1 takes the feeder values here.
    // Sources 2 and 3 are limited to 850 by 1500 but get 853 and the flatbed bottom for widening.
    limits.widenRight = scanSrc == 1 ? 850 : 853;
    limits.widenBottom = scanSrc == 1 ? 1500 : flatbedBottom;
    // The start position is in pixels of the requested resolution, not the device's, so both
    // resolutions are passed.
    SetScanWindow(p->startX, p->startY, r, resolution, limits);

    m_iLineBytesIn = lineIn;
    m_iLineBytesOut = lineOut;
    m_nBitsPerPixel = bits;
    m_nRawImageSize = m_iLineBytesIn * m_inLength;

    // Application-side pool.
    m_DataPoolToTwain.SetTwainFlag(true);
    m_DataPoolToTwain.SetZarnelFlag(true);
    uint64_t appPage;
    // Mode 0 reserves 32 extra lines and adds 96 to the line size before dividing by 8. With 3508
    // lines and a line size of 2480 that is 3540 * 322 = 1139880. The other modes take the exact
    // product.
    if (colorMode == 0) {
        m_DataPoolToTwain.SetAutoSize(1);
        appPage = (outLength + 32) * ((lineOut + 96) / 8);
    } else {
        appPage = outLength * lineOut;
    }
    // The rate applies to both sides, so the page grows by its square: 200 percent needs four
    // times the space. A smaller rate keeps the full size and only switches on the pool's auto
    // size; exactly 100 does neither.
    if (scaleRate > 100) {
        const float f = static_cast<float>(scaleRate) / 100.0f;
        appPage = static_cast<uint64_t>(static_cast<double>(appPage) * f * f);
        if (colorMode == 0)
            m_DataPoolToTwain.SetAutoSize(1);
    } else if (scaleRate < 100) {
        m_DataPoolToTwain.SetAutoSize(1);
    }
    if (p->AutoSize != 0 || colorMode == 8)
        m_DataPoolToTwain.SetAutoSize(1);
    m_DataPoolToTwain.SetDataSize(appPage);
    // Both pools must get the same flag. A flatbed job counts as well when pages are merged.
    const bool source = scanSrc != 0 || p->ImageMerge != 0;
    m_DataPoolToTwain.SetScanSource(source);
    m_DataPoolFormMFP.SetScanSource(source);
    // DevicePageCapacity takes no arguments, so keep this call after the geometry members are
    // stored.
    m_DataPoolFormMFP.SetDataSize(DevicePageCapacity());
    scani_debug_msg("CTScanner::SetScanParameter: m_DataPoolToTwain, m_outLenght = %d,m_iLineBytesOut = %d\n",
                    m_outLenght, static_cast<int>(m_iLineBytesOut));
    scani_debug_msg("CTScanner::SetScanParameter: m_DataPoolFormMFP, m_inLength = %d,m_iLineBytesIn = %d\n", m_inLength,
                    static_cast<int>(m_iLineBytesIn));

    SetAdjustFromParameters(p);
    m_AdjustParam.iSaturation = p->Saturation;
    // Raised last, so a thread that sees it true also finds the values written before it.
    m_bParamAccepted.store(true);
    return ERROR_None;
}

// The name is settled in steps: the built-in default, then the stored model name, then what the
// USB table or the network device reports. A reported name is also stored in m_szModelName, so the
// call changes the object and later calls start from that name.
int CTScanner_M::GetDeviceAbility(tagScannerAbility* a)
{
    if (a == nullptr)
        return ERROR_NULL_Point;
    memset(a, 0, sizeof(*a));
    memcpy(a->ModelName, kDefaultModelName, sizeof(kDefaultModelName));
    // An empty name leaves the current one standing. Otherwise the field is cleared first, so no
    // tail of a longer earlier name remains in the block.
    auto copyName = [a](const char* name) {
        if (name[0] == '\0')
            return;
        memset(a->ModelName, 0, sizeof(a->ModelName));
        CopyTextField(a->ModelName, sizeof(a->ModelName), name);
    };
    copyName(m_szModelName);
    if (m_bUSB) {
        char name[64] = {0};
        // Nonzero means a name was found. An unlisted device keeps the name it was opened with.
        if (searchDev.getUSBDeviceName(static_cast<int>(m_nVID), static_cast<int>(m_nPID), name, sizeof(name)) != 0) {
            memcpy(m_szModelName, name, sizeof(m_szModelName));
            copyName(m_szModelName);
        }
    } else if (m_pStream != nullptr) {
        tagDevice dev;
        memset(&dev, 0, sizeof(dev));
        CopyTextField(dev.DeviceAddr, sizeof(dev.DeviceAddr), m_szAddress);
        // The cast relies on a stream that is not USB being a CNetworkStream. The request carries
        // just the address, and a reply with an empty name is ignored.
        if (static_cast<CNetworkStream*>(m_pStream)->GetDeviceName(&dev) != 0 && dev.DeviceName[0] != '\0') {
            CopyTextField(m_szModelName, sizeof(m_szModelName), dev.DeviceName);
            copyName(m_szModelName);
        }
    }
    scani_debug_msg("CTScanner_M::GetDeviceAbility: ModelName=%s(%s)\n", a->ModelName, m_szAddress);

    // Must run before the switch, which overwrites some of these defaults for single models.
    FillAbilityDefaults(a);
    a->SourceMask = 3;
    a->Ability40[0] = 405;
    a->Ability40[1] = 149;
    a->Ability40[2] = 0;

    // The lists are matched against the stored name, not the one in the block, so the default
    // model name never takes part. Over the network the PID is 0, which leaves the name as the
    // sole test.
    const char* name = m_szModelName;
    const unsigned pid = m_bUSB ? m_nPID : 0;
    switch (m_cPlatformType) {
    case 10:
        a->SourceMask = 7;
        a->Ability40[2] = 21;
        // 35560 is 14 inches in 1/100 mm (14 * 2540), the same length as the 1400 used for this
        // group's scan window.
        if (m_bModelGroupA)
            a->FlatbedLength = 35560;
        // Comes after the general type 10 values and replaces them, so the third number goes from
        // 21 to 31.
        if (m_bModelGroupB) {
            a->Ability40[0] = 927;
            a->Ability40[1] = 159;
            a->Ability40[2] = 31;
        }
        break;
    case 1:
    case 16:
        // The flatbed list wins if a model should match both. A model in neither keeps the source
        // mask of 3 set above.
        if (InList(kFlatbedOnly, name, pid)) {
            a->SourceMask = 1;
        } else if (InList(kDuplex, name, pid)) {
            a->SourceMask = 7;
            a->Ability40[2] = 21;
        }
        // Applies to every type 16 model, whichever list it matched. PID 0x01DE, for instance,
        // ends with mask 7 and the numbers 917, 149, 21.
        if (m_cPlatformType == 16)
            a->Ability40[0] = 917;
        break;
    case 12:
        // This type starts from the smallest set, and listed feeder models get the wider mask and
        // the 149 back.
        a->SourceMask = 1;
        a->Ability40[0] = 405;
        a->Ability40[1] = 0;
        a->Ability40[2] = 0;
        if (InList(kFeeder, name, pid)) {
            a->SourceMask = 3;
            a->Ability38 = 600;
            a->Ability40[1] = 149;
        }
        break;
    default:
        break;
    }
    return ERROR_None;
}
