// Image records and tone adjustment: base curves, gamma, brightness and
// contrast by quadratic Bezier curves, colour curves, saturation, denoise,
// fading correction, inversion and the adjustment chain.
#include "CImageEffect.h"

#include "ImageCheck.h"
#include "ResultCodes.h"
#include "ScanLog.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

inline unsigned char Clamp255(long v)
{
    return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

inline unsigned char ClampTrunc(double v)
{
    // Written as a negated test so that NaN also gives 0, because every comparison with NaN is
    // false. The cast below then sees nothing but values above 0 and below 255.
    if (!(v > 0))
        return 0;
    if (v >= 255)
        return 255;
    return static_cast<unsigned char>(static_cast<int>(v));
}

bool InRange100(int v)
{
    return v >= -100 && v <= 100;
}

// Maps n bytes through a table, four at a time.
void MapBytes(unsigned char* p, uint64_t n, const unsigned char* table)
{
    // Pixels and table are both unsigned char, so without this copy each store to p might change
    // the table and force a reload.
    unsigned char t[256];
    memcpy(t, table, 256);
    uint64_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const unsigned char a = t[p[i]], b = t[p[i + 1]], c = t[p[i + 2]], d = t[p[i + 3]];
        p[i] = a;
        p[i + 1] = b;
        p[i + 2] = c;
        p[i + 3] = d;
    }
    // Handles the 0 to 3 bytes left over: with n = 10 the loop above does bytes 0 to 7 and this
    // one does 8 and 9.
    for (; i < n; ++i)
        p[i] = t[p[i]];
}

// Maps bytes 0, 1, 2 of every pixel (24 bits) or every byte (8 bits) of the
// record's lines through the tables.
void MapPixels(unsigned char* buffer, const ImageInfo& info, const unsigned char* t0, const unsigned char* t1,
               const unsigned char* t2)
{
    // Local copies: the compiler then knows that writing a pixel cannot
    // change a table, and keeps the lookups tight.
    unsigned char a[256], b[256], c[256];
    memcpy(a, t0, 256);
    memcpy(b, t1, 256);
    memcpy(c, t2, 256);
    const uint64_t lineBytes = static_cast<uint64_t>(info.width) * (info.bits == 24 ? 3 : 1);
    // Without padding the whole image is mapped as one long run. With padding, such as width 3 at
    // 24 bits and bytesPerLine 12, lineBytes is 9, so each line is mapped separately and its last
    // 3 bytes stay untouched.
    const bool contiguous = info.bytesPerLine == lineBytes;
    const uint64_t lines = contiguous ? 1 : info.height;
    const uint64_t span = contiguous ? lineBytes * info.height : lineBytes;
    for (uint64_t y = 0; y < lines; ++y) {
        unsigned char* p = buffer + y * info.bytesPerLine;
        if (info.bits == 24) {
            for (uint64_t i = 0; i + 3 <= span; i += 3) {
                p[i] = a[p[i]];
                p[i + 1] = b[p[i + 1]];
                p[i + 2] = c[p[i + 2]];
            }
        } else {
            // With one byte per pixel only the first table is applied; t1 and t2 have no effect
            // here.
            MapBytes(p, span, a);
        }
    }
}

int Refuse(const char* op, int code)
{
    // Any code other than ERROR_NULL_Point is logged as ERROR_ParameterInvalid, so pass just these
    // two or extend the text.
    scani_debug_msg("<--CImageEffect::%s() with %s\n", op,
                    code == ERROR_NULL_Point ? "ERROR_NULL_Point" : "ERROR_ParameterInvalid");
    return code;
}

}  // namespace

CImageEffect::CImageEffect() : m_bIDscan(false), m_iDevicePlatform(11), m_nGammaBits(24), m_dGamma(1.0)
{
    // Each base curve is a piecewise formula, truncated and then clamped. The clamp matters at the
    // top end: at i = 255 the 24-bit formula gives about 256.6, which is stored as 255. The
    // division by i2 is reached only from i = 160, so it never divides by zero.
    for (int i = 0; i < 256; ++i) {
        const long i2 = static_cast<long>(i) * i;
        const long i3 = i2 * i;
        double v;
        if (i < 50)
            v = 326.56441 * i / (i + 223.04027);
        else if (i < 160)
            v = 1.3679907 * i + 1.3433091 - 0.0028273626 * i2 + 9.1069919e-06 * i3;
        else
            v = 382.17813 - 0.2533356 * i - 3965432.2 / i2;
        m_BaseCurve24[i] = Clamp255(static_cast<long>(v));
        if (i < 80)
            v = 1.8279807 * i + 0.56917985 - 0.015226293 * i2 + 0.00013340606 * i3;
        else
            v = 1.4804465 * i + 2.4442346 - 0.0024925889 * i2 + 5.6432708e-06 * i3;
        m_BaseCurve8[i] = Clamp255(static_cast<long>(v));
    }
    // Must follow the loop, since it reads the base curves just filled. It also needs the bits and
    // gamma set by the initialiser list.
    CreateGammaTable();
    resetRGBAccess();
}

CImageEffect::~CImageEffect() = default;

// Sets the three channel tables to identity. swap_pix builds on what a table already holds, so
// this has to run before a new set of curves is composed, or the previous call's curves would be
// applied again.
void CImageEffect::resetRGBAccess()
{
    for (int i = 0; i < 256; ++i)
        m_RAccess[i] = m_GAccess[i] = m_BAccess[i] = static_cast<unsigned char>(i);
}

void CImageEffect::CreateGammaTable()
{
    // Only a depth of exactly 24 selects the colour curve; every other depth uses the 8-bit one.
    const unsigned char* base = m_nGammaBits == 24 ? m_BaseCurve24 : m_BaseCurve8;
    const double g = m_dGamma;
    // This factor makes the result 255 * (base / 255)^(1/g), so a base value of 255 stays at 255
    // for any gamma. With g = 2, a base value of 64 gives 127.7 and is rounded to 128. The min
    // below absorbs floating-point results slightly above 255. At g = 1 the table equals the base
    // curve, not identity.
    const double scale = 255.0 * std::pow(255.0, -1.0 / g);
    for (int i = 0; i < 256; ++i) {
        double v = std::min(255.0, scale * std::pow(static_cast<double>(base[i]), 1.0 / g));
        m_GammaTable[i] = static_cast<unsigned char>(std::floor(0.5 + v));
    }
}

void CImageEffect::CreateGammaTable(uint8_t bits, double gamma)
{
    // The table is rebuilt only when depth or gamma differs from the last build. Code that changes
    // m_nGammaBits or m_dGamma directly must call the overload without arguments, or the table
    // goes stale.
    if (bits == m_nGammaBits && gamma == m_dGamma)
        return;
    m_nGammaBits = bits;
    m_dGamma = gamma;
    CreateGammaTable();
}

int CImageEffect::GammaCorretion(unsigned char* buffer, unsigned long length, uint8_t bits, double gamma)
{
    scani_debug_msg("-->CImageEffect::GammaCorretion(bits=%d, gamma=%f)\n", bits, gamma);
    if (buffer == nullptr)
        return Refuse("GammaCorretion", ERROR_NULL_Point);
    // Gamma 1.0 changes nothing at any depth.
    if (std::fabs(gamma - 1.0) < static_cast<double>(1e-6f)) {
        scani_debug_msg("<--CImageEffect::GammaCorretion() do nothing\n");
        return ERROR_None;
    }
    // The negated comparison rejects NaN along with zero and negative gamma, and isfinite rejects
    // infinity. This comes after the gamma 1.0 exit, so a 1-bit image with gamma 1.0 still
    // succeeds.
    if (bits < 8 || !(gamma > 0) || !std::isfinite(gamma))
        return Refuse("GammaCorretion", ERROR_ParameterInvalid);
    CreateGammaTable(bits, gamma);
    MapBytes(buffer, length, m_GammaTable);
    scani_debug_msg("<--CImageEffect::GammaCorretion()\n");
    return ERROR_None;
}

// Evaluates a quadratic Bezier curve as y for a given x. The caller sets point.x; the curve
// equation is solved for t, and only point.y is written. For (0,0), (58,0), (78,38) and x = 58, A
// is -38, D is 1160 and t is about 0.63, so y is 15.
void CImageEffect::Bezier_Curve2(tag_POINT P0, tag_POINT P1, tag_POINT P2, tag_POINT& point)
{
    const double x0 = static_cast<double>(P0.x), x1 = static_cast<double>(P1.x), x2 = static_cast<double>(P2.x),
                 px = static_cast<double>(point.x);
    const double A = x0 - 2 * x1 + x2;
    double t;
    if (A != 0) {
        double D = (x1 - x0) * (x1 - x0) - A * (x0 - px);
        // A negative D means that the curve does not reach this x; clamping it to 0 keeps sqrt
        // from returning NaN.
        double s = std::sqrt(std::max(D, 0.0));
        t = ((x0 - x1) + s) / A;
        // A quadratic has two roots and the wanted one lies in 0..1. If the first is outside, the
        // second is taken without a further check, so x should lie between the end points.
        if (t < 0 || t > 1)
            t = ((x0 - x1) - s) / A;
    } else if (x0 == x1) {
        // Here all three x values are equal, so the curve is a vertical line and the y of P0 is
        // used. Contrast curves collapse like this at full strength, where c = 127 puts xa and xb
        // at 127.
        t = 0;
    } else {
        // With P1 midway in x between the ends the t² term vanishes, and x = x0 + 2t(x1 - x0) is
        // solved directly.
        t = (x0 - px) / (2 * (x0 - x1));
    }
    const double y = static_cast<double>(P0.y) * (1 - t) * (1 - t) + static_cast<double>(P1.y) * 2 * t * (1 - t) +
                     static_cast<double>(P2.y) * t * t;
    point.y = static_cast<int64_t>(y + 0.5);
}

namespace {

void FillCurve(CImageEffect& e, unsigned char* table, tag_POINT P0, tag_POINT P1, tag_POINT P2)
{
    // Both ends are included, so adjoining curves write their shared point twice and the later
    // call wins. Positions outside 0..255 are skipped, which keeps the writes inside the 256-entry
    // table.
    for (int64_t x = P0.x; x <= P2.x; ++x) {
        if (x < 0 || x > 255)
            continue;
        tag_POINT p{x, 0};
        e.Bezier_Curve2(P0, P1, P2, p);
        table[x] = Clamp255(static_cast<long>(p.y));
    }
}

int ScaleValue(int v)
{
    // Stretches the user range -100..100 to -127..127 and truncates toward zero: 50 becomes 63 and
    // -50 becomes -63.
    int s = static_cast<int>(v * 1.27);
    return std::max(-127, std::min(127, s));
}

}  // namespace

void CImageEffect::GetBrightTable(unsigned char* table, int value)
{
    const int b = ScaleValue(value);
    // Brightening shifts the lower half by b and bends the upper half towards (255, 255), so
    // highlights are compressed instead of clipped. The control point lies on the line y = x + b,
    // so the curve leaves the straight part without a kink. With value 50, b is 63: 0 maps to 63,
    // 127 to 190 and 255 stays 255.
    if (b >= 0) {
        for (int i = 0; i < 128; ++i)
            table[i] = Clamp255(i + b);
        FillCurve(*this, table, {127, 127 + b}, {255 - b, 255}, {255, 255});
        // The curve starts at 127; input 127 keeps its linear value.
        table[127] = Clamp255(127 + b);
    } else {
        // The mirror case: the curve covers the shadows and keeps 0 at 0, while the upper half is
        // shifted down. With value -50, 127 maps to 64 and 255 to 192.
        FillCurve(*this, table, {0, 0}, {-b, 0}, {127, 127 + b});
        for (int i = 128; i < 256; ++i)
            table[i] = Clamp255(i + b);
    }
}

void CImageEffect::GetContrastTable(unsigned char* table, int value)
{
    const int c = ScaleValue(value);
    // Reducing contrast scales the distance from 127 by (c + 127) / 127. With c = -63, input 0
    // becomes 63 and 255 becomes 191; with c = -127 every entry is 127. At c = 0 the table is
    // identity.
    if (c <= 0) {
        for (int i = 0; i < 256; ++i)
            table[i] = Clamp255((i - 127) * (c + 127) / 127 + 127);
        return;
    }
    // Raising contrast builds an S shape from four curves that keep 0, 127 and 255 fixed. These
    // are the joints between the outer and inner curves: c = 63 gives (95, 32) and (159, 222).
    // Each joint lies about midway between the neighbouring control points, which keeps the slope
    // nearly continuous there.
    const int64_t xa = static_cast<int64_t>(0.5 * c + 64), ya = static_cast<int64_t>(64 - 0.5 * c);
    const int64_t xb = static_cast<int64_t>(191 - 0.5 * c), yb = static_cast<int64_t>(0.5 * c + 191);
    FillCurve(*this, table, {0, 0}, {c, 0}, {xa, ya});
    FillCurve(*this, table, {xa, ya}, {127, 127 - c}, {127, 127});
    FillCurve(*this, table, {127, 127}, {127, 127 + c}, {xb, yb});
    FillCurve(*this, table, {xb, yb}, {255 - c, 255}, {255, 255});
}

// Composes two mappings: afterwards destination does what it did before, followed by source. The
// arrays must be distinct, because source is read while destination is being overwritten.
void CImageEffect::swap_pix(unsigned char* destination, const unsigned char* source)
{
    for (int i = 0; i < 256; ++i)
        destination[i] = source[destination[i]];
}

void CImageEffect::swapRGB(double& a, double& b)
{
    std::swap(a, b);
}

// Adds both adjustments to the mapping already in table, so the caller must fill it first,
// normally with identity.
void CImageEffect::GetBrightAndContrastTable(unsigned char* table, int brightness, int contrast)
{
    unsigned char c[256], b[256];
    GetContrastTable(c, contrast);
    GetBrightTable(b, brightness);
    if (contrast > 0) {
        swap_pix(table, b);  // brightness first, then contrast
        swap_pix(table, c);
    } else {
        // Lowered contrast goes first so that brightness still shows. With c = -127 everything
        // becomes 127 and a brightness of 50 then lifts it to 190; in the other order the result
        // would be 127 whatever the brightness.
        swap_pix(table, c);
        swap_pix(table, b);
    }
}

int CImageEffect::DoBrightAndContrast(unsigned char* buffer, unsigned long length, ImageInfo& info,
                                      ST_BrightParam bright, ST_ContrastParam contrast)
{
    scani_debug_msg("-->CImageEffect::DoBrightAndContrast()\n");
    if (buffer == nullptr)
        return Refuse("DoBrightAndContrast", ERROR_NULL_Point);
    const int values[8] = {bright.All, bright.R, bright.G, bright.B, contrast.All, contrast.R, contrast.G, contrast.B};
    // All zeros succeed at once, before depth and length are looked at.
    if (std::all_of(values, values + 8, [](int v) { return v == 0; })) {
        scani_debug_msg("<--CImageEffect::DoBrightAndContrast() do nothing with 0\n");
        return ERROR_None;
    }
    if (!std::all_of(values, values + 8, InRange100))
        return Refuse("DoBrightAndContrast", ERROR_ParameterInvalid);
    if (info.bits <= 7) {
        scani_debug_msg("<--CImageEffect::DoBrightAndContrast() with COLORTYPE_MONO\n");
        return ERROR_None;
    }
    if (!image_check::Fits(info, length))
        return Refuse("DoBrightAndContrast", ERROR_ParameterInvalid);
    // The tables are applied by byte position, m_RAccess to byte 0 and m_BAccess to byte 2.
    // Swapping the settings puts the blue ones on byte 0 for BGR data. The parameters are copies,
    // so the caller's values are unaffected.
    if (info.bBGROrder == 1) {
        std::swap(bright.R, bright.B);
        std::swap(contrast.R, contrast.B);
    }
    resetRGBAccess();
    GetBrightAndContrastTable(m_RAccess, bright.R, contrast.R);
    GetBrightAndContrastTable(m_GAccess, bright.G, contrast.G);
    GetBrightAndContrastTable(m_BAccess, bright.B, contrast.B);
    unsigned char all[256];
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<unsigned char>(i);
    // The overall setting is built separately because it is used in two ways: composed after each
    // channel's own curve at 24 bits, and alone at 8 bits, where the R, G and B settings are
    // ignored.
    GetBrightAndContrastTable(all, bright.All, contrast.All);
    if (info.bits == 24) {
        swap_pix(m_RAccess, all);
        swap_pix(m_GAccess, all);
        swap_pix(m_BAccess, all);
        MapPixels(buffer, info, m_RAccess, m_GAccess, m_BAccess);
    } else if (info.bits == 8) {
        MapPixels(buffer, info, all, all, all);
    }
    scani_debug_msg("<--CImageEffect::DoBrightAndContrast()\n");
    return ERROR_None;
}

int CImageEffect::DoBrightAndContrast(unsigned char* buffer, unsigned long length, unsigned int bytesPerLine,
                                      uint8_t bits, int brightness, int contrast)
{
    scani_debug_msg("-->CImageEffect::DoBrightAndContrast(bits=%d)\n", bits);
    if (buffer == nullptr)
        return Refuse("DoBrightAndContrast", ERROR_NULL_Point);
    // The zero test on bytesPerLine protects the division that gives the line count.
    if (bits <= 7 || !InRange100(brightness) || !InRange100(contrast) || bytesPerLine == 0)
        return Refuse("DoBrightAndContrast", ERROR_ParameterInvalid);
    resetRGBAccess();
    GetBrightAndContrastTable(m_RAccess, brightness, contrast);
    GetBrightAndContrastTable(m_GAccess, brightness, contrast);
    GetBrightAndContrastTable(m_BAccess, brightness, contrast);
    // Only whole lines are processed: length 1000 with 300 bytes per line gives 3 lines and leaves
    // the last 100 bytes alone. Since no width is given, padding bytes are mapped too.
    const unsigned long lines = length / bytesPerLine;
    for (unsigned long y = 0; y < lines; ++y) {
        unsigned char* p = buffer + y * bytesPerLine;
        if (bits == 24) {
            for (unsigned int x = 0; x + 3 <= bytesPerLine; x += 3) {
                p[x] = m_RAccess[p[x]];
                p[x + 1] = m_GAccess[p[x + 1]];
                p[x + 2] = m_BAccess[p[x + 2]];
            }
        } else {
            for (unsigned int x = 0; x < bytesPerLine; ++x)
                p[x] = m_RAccess[p[x]];
        }
    }
    scani_debug_msg("<--CImageEffect::DoBrightAndContrast()\n");
    return ERROR_None;
}

void CImageEffect::GetExposureTable(double direction, unsigned char* table)
{
    for (int i = 0; i < 256; ++i) {
        // Only the sign of direction matters. From 0 upwards the curve brightens, taking 128 to
        // 212; below 0 it darkens the mid-tones, taking 128 to 104, though input 0 rises to 2.
        double v = direction >= 0 ? i * 307.24079 / (i + 57.375479) : 0.60740167 * i + 1.6013889 + 0.0015186405 * i * i;
        if (std::floor(v + 0.5) > 255)
            table[i] = 255;
        else
            table[i] = v + 0.5 < 0 ? 0 : static_cast<unsigned char>(static_cast<int>(v + 0.5));
    }
}

void CImageEffect::GetHighConsentTable(unsigned char* table)
{
    FillCurve(*this, table, {0, 0}, {58, 0}, {78, 38});
    // The steep middle part runs from (78, 38) to (172, 225) and meets both curves exactly.
    // Multiplying before dividing keeps the precision: 125 gives 47 * 187 / 94 = 93, plus 38 is
    // 131.
    for (int i = 78; i <= 172; ++i)
        table[i] = Clamp255((i - 78) * 187 / 94 + 38);
    FillCurve(*this, table, {172, 225}, {187, 255}, {255, 255});
}

void CImageEffect::GetOppositeTable(unsigned char* table)
{
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<unsigned char>(255 - i);
}

int CImageEffect::ColorCurse_Ajust(unsigned char* buffer, unsigned long length, ImageInfo& info, Color_Accoss codes)
{
    scani_debug_msg("-->CImageEffect::ColorCurse_Ajust()\n");
    if (buffer == nullptr)
        return Refuse("ColorCurse_Ajust", ERROR_NULL_Point);
    if (codes.All == 0 && codes.R == 0 && codes.G == 0 && codes.B == 0) {
        scani_debug_msg("<--CImageEffect::ColorCurse_Ajust() do nothing\n");
        return ERROR_None;
    }
    if (info.bits != 8 && info.bits != 24) {
        scani_debug_msg("<--CImageEffect::ColorCurse_Ajust()\n");
        return ERROR_None;
    }
    if (!image_check::Fits(info, length))
        return Refuse("ColorCurse_Ajust", ERROR_ParameterInvalid);
    if (info.bBGROrder == 1)
        std::swap(codes.R, codes.B);
    unsigned char tables[5][256];
    for (int i = 0; i < 256; ++i)
        tables[0][i] = static_cast<unsigned char>(i);
    GetExposureTable(1, tables[1]);
    GetExposureTable(-1, tables[2]);
    GetHighConsentTable(tables[3]);
    GetOppositeTable(tables[4]);
    // Codes 1 to 4 pick brighter, darker, high contrast and inverse; any other code falls back to
    // the identity table, so an unknown value changes nothing and is not an error.
    auto tableOf = [&](int code) { return tables[(code >= 1 && code <= 4) ? code : 0]; };
    resetRGBAccess();
    memcpy(m_RAccess, tableOf(codes.R), 256);
    memcpy(m_GAccess, tableOf(codes.G), 256);
    memcpy(m_BAccess, tableOf(codes.B), 256);
    // The overall curve works on the output of the channel curve. R = 4 with All = 4 therefore
    // inverts twice and returns the R channel to its original values.
    if (codes.All >= 1 && codes.All <= 4) {
        swap_pix(m_RAccess, tables[codes.All]);
        swap_pix(m_GAccess, tables[codes.All]);
        swap_pix(m_BAccess, tables[codes.All]);
    }
    MapPixels(buffer, info, m_RAccess, m_GAccess, m_BAccess);
    scani_debug_msg("<--CImageEffect::ColorCurse_Ajust()\n");
    return ERROR_None;
}

int CImageEffect::DoSaturation(unsigned char* buffer, unsigned long length, ImageInfo& info, int saturation)
{
    scani_debug_msg("-->CImageEffect::DoSaturation(%d)\n", saturation);
    if (buffer == nullptr)
        return Refuse("DoSaturation", ERROR_NULL_Point);
    if (saturation == 0)
        return ERROR_None;
    if (info.bits <= 8) {
        scani_debug_msg("<--CImageEffect::DoSaturation() do nothing with COLORTYPE_GRAY and COLORTYPE_MONO\n");
        return ERROR_None;
    }
    if (!InRange100(saturation) || info.bits != 24 || !image_check::Fits(info, length))
        return Refuse("DoSaturation", ERROR_ParameterInvalid);
    // The factor is fixed point with 256 as 1.0: -100 gives 0, which leaves pure grey, 50 gives
    // 384 and 100 gives 512.
    const int k = ((saturation + 100) * 256) / 100;
    for (uint32_t y = 0; y < info.height; ++y) {
        unsigned char* p = buffer + static_cast<uint64_t>(y) * info.bytesPerLine;
        for (uint32_t x = 0; x < info.width; ++x, p += 3) {
            // L is the weighted grey value, rounded by the + 50, and must be taken before the
            // channels are overwritten. For 200, 100, 50 it is 125; at saturation 50 the first
            // channel becomes 125 + (75 * 384 >> 8) = 237.
            const int L = (30 * p[0] + 59 * p[1] + 11 * p[2] + 50) / 100;
            for (int c = 0; c < 3; ++c)
                p[c] = Clamp255(L + (((p[c] - L) * k) >> 8));
        }
    }
    scani_debug_msg("<--CImageEffect::DoSaturation()\n");
    return ERROR_None;
}

int CImageEffect::Denoise(unsigned char* buffer, unsigned long length, ImageInfo& info, int level)
{
    scani_debug_msg("-->CImageEffect::Denoise(level=%d)\n", level);
    if (buffer == nullptr)
        return Refuse("Denoise", ERROR_NULL_Point);
    // Level 4 has no kernel: refused like any other value outside 1..3.
    if (level < 1 || level > 3)
        return Refuse("Denoise", ERROR_ParameterInvalid);
    if (info.bits != 8 && info.bits != 24)
        return ERROR_None;
    if (!image_check::Fits(info, length))
        return Refuse("Denoise", ERROR_ParameterInvalid);
    static const int kW1[] = {1, 4, 7, 9, 7, 4, 1};
    static const int kW2[] = {1, 2, 3, 2, 1};
    static const int kW3[] = {1, 2, 1};
    const int* w = level == 1 ? kW1 : (level == 2 ? kW2 : kW3);
    const int taps = level == 1 ? 7 : (level == 2 ? 5 : 3);
    // Each divisor is the sum of its kernel's weights, so flat areas keep their value and the
    // result cannot exceed 255.
    const int divisor = level == 1 ? 33 : (level == 2 ? 9 : 4);
    const int written = level == 1 ? 3 : (level == 2 ? 2 : 1);  // 0-based tap
    const int64_t n = info.bits / 8;
    // Signed on purpose: a line with fewer pixels than the kernel has taps gives a negative limit
    // and is left unchanged.
    const int64_t last = (static_cast<int64_t>(info.width) - taps) * n;
    for (uint32_t y = 0; y < info.height; ++y) {
        unsigned char* line = buffer + static_cast<uint64_t>(y) * info.bytesPerLine;
        for (int64_t p = 0; p <= last; ++p) {
            int sum = 0;
            for (int t = 0; t < taps; ++t)
                sum += w[t] * line[p + t * n];
            line[p + written * n] = static_cast<unsigned char>(sum / divisor);
        }
    }
    scani_debug_msg("<--CImageEffect::Denoise()\n");
    return ERROR_None;
}

int CImageEffect::Descreen(unsigned char* buffer, unsigned long length, ImageInfo& info)
{
    return Denoise(buffer, length, info, 2);
}

int CImageEffect::CorrectFading(unsigned char* buffer, unsigned long length, ImageInfo& info, int level)
{
    scani_debug_msg("-->CImageEffect::CorrectFading(level=%d)\n", level);
    if (buffer == nullptr)
        return Refuse("CorrectFading", ERROR_NULL_Point);
    if (level == 0) {
        scani_debug_msg("<--CImageEffect::CorrectFading() do nothing\n");
        return ERROR_None;
    }
    if (level < 1 || level > 3)
        return Refuse("CorrectFading", ERROR_ParameterInvalid);
    // Unlike most other steps, this one reports an error for a depth it does not handle, so
    // ColorAdjustAll tests for 24 bits before calling it.
    if (info.bits != 24) {
        scani_debug_msg("<--CImageEffect::CorrectFading() with not Color-24bit\n");
        return ERROR_ParameterInvalid;
    }
    if (!image_check::Fits(info, length))
        return Refuse("CorrectFading", ERROR_ParameterInvalid);
    const double k = level == 1 ? 1.1 : (level == 2 ? 1.5 : 2.5);
    for (uint32_t y = 0; y < info.height; ++y) {
        unsigned char* p = buffer + static_cast<uint64_t>(y) * info.bytesPerLine;
        for (uint32_t x = 0; x < info.width; ++x, p += 3) {
            const double c0 = p[0] / 255.0, c1 = p[1] / 255.0, c2 = p[2] / 255.0;
            const double mx = std::max(c0, std::max(c1, c2));
            const double mn = std::min(c0, std::min(c1, c2));
            // Grey pixels have no colour to restore and skip the contrast stretch as well. The
            // test also keeps black and white from dividing by zero below.
            if (mx == mn)
                continue;
            const double sum = mx + mn, diff = mx - mn, L = sum / 2;
            const double S = L < 0.5 ? diff / sum : diff / (2 - sum);
            // S is the HSL saturation. Below 0.65 the boost u is fixed at about 0.54; above that
            // it shrinks and reaches 0 at S = 1, so strong colours are pushed less.
            const double a = S + 0.35 >= 1 ? S : 0.65;
            const double u = 1 / a - 1;
            for (int c = 0; c < 3; ++c) {
                // Moves the channel away from the pixel's lightness, then stretches it around 127
                // by k. For 200, 100, 50 at level 1, S is 0.6 and 255 * L is 125; the channels
                // become 240.4, 86.5 and 9.6, and finally 251, 82 and 0.
                double v = p[c] + (p[c] - 255 * L) * u;
                v = (v - 127) * k + 127;
                p[c] = ClampTrunc(v);
            }
        }
    }
    scani_debug_msg("<--CImageEffect::CorrectFading()\n");
    return ERROR_None;
}

int CImageEffect::ImgOpposite(unsigned char* buffer, unsigned long length, uint8_t bits)
{
    scani_debug_msg("-->CImageEffect::ImgOpposite(bits=%d)\n", bits);
    if (buffer == nullptr)
        return Refuse("ImgOpposite", ERROR_NULL_Point);
    // 1 bit: XOR 0xFF; other depths: 255 - b. Both are the same bytes.
    for (unsigned long i = 0; i < length; ++i)
        buffer[i] = static_cast<unsigned char>(~buffer[i]);
    scani_debug_msg("<--CImageEffect::ImgOpposite()\n");
    return ERROR_None;
}

bool CImageEffect::ColorAdjustKeepsImage(int mode, uint8_t bits, const AdjustParameter& params)
{
    // The steps of ColorAdjustAll below, each one off.
    if (mode == 0 || (mode == 2 && bits == 24))
        return false;
    const Color_Accoss& cc = params.stColorCurse;
    const ST_BrightParam& b = params.stBright;
    const ST_ContrastParam& c = params.stContrast;
    // Must be kept in step with ColorAdjustAll: a new step there needs its off value here. An
    // iGamma of 10 stands for gamma 1.0. A false result does not promise a change, since a nonzero
    // iFade gives false even in modes that skip fading.
    return params.iDescreen == 0 && params.iGamma == 10 && params.iFade == 0 && !(cc.All || cc.R || cc.G || cc.B) &&
           !(b.All || b.R || b.G || b.B || c.All || c.R || c.G || c.B) && params.iSaturation == 0 &&
           params.iImgOpposite == 0;
}

int CImageEffect::ColorAdjustAll(int mode, ImageInfo& info, unsigned char* buffer, AdjustParameter params)
{
    scani_debug_msg("-->CImageEffect::ColorAdjustAll(mode=%d)\n", mode);
    if (buffer == nullptr)
        return Refuse("ColorAdjustAll", ERROR_NULL_Point);
    if (!image_check::LinesHoldPixels(info))
        return Refuse("ColorAdjustAll", ERROR_ParameterInvalid);
    // The length comes from the record, not from the caller, so the buffer must really hold height
    // * bytesPerLine bytes.
    unsigned long length = static_cast<unsigned long>(info.height) * info.bytesPerLine;
    int r;

    if (mode == 0) {
        // A threshold of -1 skips gamma. Otherwise g stays 1.0 unless the platform is 10 or 16,
        // and GammaCorretion then returns without touching the pixels.
        if (params.iThreshold != -1) {
            double g = 1.0;
            if (m_iDevicePlatform == 10)
                g = static_cast<float>(params.iGamma) / 10.0f;
            else if (m_iDevicePlatform == 16)
                g = 0.3f;
            if (!m_bIDscan && (r = GammaCorretion(buffer, length, info.bits, g)) != ERROR_None)
                return r;
        }
        // Conversion works on a copy so that info still describes the input if it fails. outLength
        // starts at the full length, which is what the inversion needs when no conversion branch
        // is taken.
        ImageInfo work = info;
        unsigned long outLength = length;
        r = ERROR_None;
        // For 8 bits, -1 selects halftoning and other values are cut to their low byte, so 300
        // acts as 44. At 24 bits the threshold is passed on unchanged, -1 included.
        if (info.bits == 8 && params.iThreshold == -1)
            r = ConvertGraytoBWwithHalftone(buffer, work, length, &outLength);
        else if (info.bits == 8)
            r = ConvertGraytoBW(buffer, work, length, &outLength, static_cast<uint8_t>(params.iThreshold & 0xFF));
        else if (info.bits == 24)
            r = ConvertRGBtoBW(buffer, work, length, &outLength, params.iThreshold);
        if (r != ERROR_None)
            return r;
        info.bits = work.bits;
        info.width = work.width;
        info.height = work.height;
        info.bytesPerLine = work.bytesPerLine;
        info.bAlign32 = work.bAlign32;
        if (params.iImgOpposite)
            ImgOpposite(buffer, outLength, info.bits);
        scani_debug_msg("<--CImageEffect::ColorAdjustAll()\n");
        return ERROR_None;
    }

    // Saved before the grey conversion, so an image that arrived in colour still gets the 24-bit
    // base curve in the gamma step below.
    const uint8_t entryBits = info.bits;
    if (mode == 2 && info.bits == 24) {
        unsigned long outLength = 0;
        if ((r = ConvertRGBtoGray(buffer, info, length, &outLength)) != ERROR_None)
            return r;
        length = outLength;
    }
    // From here each step runs only if its parameter is switched on, and works on the output of
    // the one before. The first failure ends the chain and leaves the earlier steps applied to the
    // buffer.
    if (params.iDescreen && (r = Descreen(buffer, length, info)) != ERROR_None) {
        scani_debug_msg("<--CImageEffect::ColorAdjustAll() Descreen error\n");
        return r;
    }
    // iGamma is in tenths, so 18 means gamma 1.8.
    if (params.iGamma != 10 &&
        (r = GammaCorretion(buffer, length, entryBits, static_cast<float>(params.iGamma) / 10.0f)) != ERROR_None) {
        scani_debug_msg("<--CImageEffect::ColorAdjustAll() gamma error\n");
        return r;
    }
    if ((mode == 4 || mode == 8) && info.bits == 24 && params.iFade &&
        (r = CorrectFading(buffer, length, info, params.iFade)) != ERROR_None) {
        scani_debug_msg("<--CImageEffect::ColorAdjustAll() CorrectFading error\n");
        return r;
    }
    const Color_Accoss& cc = params.stColorCurse;
    if ((cc.All || cc.R || cc.G || cc.B) && (r = ColorCurse_Ajust(buffer, length, info, cc)) != ERROR_None) {
        scani_debug_msg("<--CImageEffect::ColorAdjustAll() ColorCurse_Ajust error\n");
        return r;
    }
    const ST_BrightParam& b = params.stBright;
    const ST_ContrastParam& c = params.stContrast;
    if ((b.All || b.R || b.G || b.B || c.All || c.R || c.G || c.B) &&
        (r = DoBrightAndContrast(buffer, length, info, b, c)) != ERROR_None) {
        scani_debug_msg("<--CImageEffect::ColorAdjustAll() DoBrightAndContrast error\n");
        return r;
    }
    if (params.iSaturation && (r = DoSaturation(buffer, length, info, params.iSaturation)) != ERROR_None) {
        scani_debug_msg("<--CImageEffect::ColorAdjustAll() DoSaturation error\n");
        return r;
    }
    // Inversion comes last so that the tone settings above act on the positive image. Its result
    // can be ignored because it fails only on a null buffer, which was ruled out at the start.
    if (params.iImgOpposite)
        ImgOpposite(buffer, length, info.bits);
    scani_debug_msg("<--CImageEffect::ColorAdjustAll()\n");
    return ERROR_None;
}
