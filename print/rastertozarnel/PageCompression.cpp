#include "PageCompression.h"

#include "JbigCompression.h"
#include "PaperTables.h"

#include <new>

namespace {

// The page's parameter record for the dialect (all other fields 0).
bool FillBih(const GDI_SEND_PAGE_PARAM* send, int platform, JBIG_BIH* bih)
{
    JBIG_BIH b;
    b.ParamP = 1;
    b.ParamImgWidth = send->whlImgW;
    b.ParamImgHeight = send->whlImgH;
    switch (platform) {
    case PLATFORM_C:
        b.ParamL0 = send->rasImgH;
        b.ParamMx = 8;
        b.ParamOrder = 0;
        b.ParamOption = 0x08;
        break;
    case PLATFORM_Z:
        b.ParamDl = 0xFF;
        b.ParamL0 = 256;
        b.ParamOrder = 3;
        b.ParamOption = 0x58;
        break;
    case PLATFORM_M:
        b.ParamL0 = 256;
        b.ParamOrder = 3;
        b.ParamOption = 0x5C;
        break;
    default:
        return false;
    }
    *bih = b;
    return true;
}

} // namespace

bool CompressPage(const GDI_SEND_PAGE_PARAM* send, int platform, CompressedPage* out)
{
    JBIG_BIH bih;
    if (send == nullptr || out == nullptr || !FillBih(send, platform, &bih))
        return false;
    // The header sent on the M dialect describes the whole page.
    JbigHeaderFields& h = out->bih;
    h.dl = bih.ParamDl;
    h.d = bih.ParamD;
    h.p = bih.ParamP;
    h.reserved = bih.ParamReserved;
    h.width = bih.ParamImgWidth;
    h.height = bih.ParamImgHeight;
    h.l0 = bih.ParamL0;
    h.mx = bih.ParamMx;
    h.my = bih.ParamMy;
    h.order = bih.ParamOrder;
    h.option = bih.ParamOption;
    out->data.clear();
    try {
        return OutputJbigkitCompression(*send, &bih, &out->data, platform) >= 0;
    } catch (const std::bad_alloc&) {
        out->data.clear();
        return false;
    }
}
