// Generator of the screens that are not given as data: HT_TABLE_1200_C
// (28 x 28) and the two 96 x 96 screens of the K3920 model. Writes the C++
// source HalftoneGeneratedTables.cpp to standard output:
//
//   zrl_halftone_gen > print/rastertozarnel/HalftoneGeneratedTables.cpp
//
// Each screen is a clustered-dot "supercell" screen:
// 1. Dot centres lie on the lattice c0 + i * (vx, vy) + j * (-vy, vx); the
//    tile of N x N pixels is a whole number of lattice cells (N * vx and
//    N * vy are multiples of vx^2 + vy^2), so the screen tiles seamlessly.
// 2. Every pixel (centre at x + 0.5, y + 0.5) belongs to its nearest dot and
//    has the spot value (cos 2 pi u + cos 2 pi w) / 2 of its offset (u, w)
//    from that dot in lattice units: 1 at the centre, -1 between dots.
// 3. Within each dot the pixels are ranked by falling spot value (ties by
//    position). The dots of the tile get a fixed pseudo-random order (an
//    xorshift32 Fisher-Yates shuffle of the given seed). All pixels are
//    sorted by (rank + (dot order + 0.5) / dots) / pixels of the dot, so the
//    dots grow in turn, one pixel each, and every grey level of the tile is
//    spread over all dots.
// 4. Sorted position R of N * N becomes the threshold 255 - R * 255 / (N * N)
//    (255 down to 1): the first pixels turn black already at light grey.
// 5. The values the product documents for the start of the first row are
//    written over the generated ones.
// The output depends on nothing but this program (no library random
// generator, no floating-point ties: ranks are compared as exact fractions).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct ScreenDefinition {
    const char* name;
    const char* comment;
    int n;                      // tile size
    int vx, vy;                 // lattice vector between neighbouring dots
    double cx, cy;              // one dot centre
    uint32_t seed;              // dot order
    std::vector<int> firstRow;  // documented values at the start of row 0
};

uint32_t XorShift(uint32_t& s)
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

std::vector<int> Generate(const ScreenDefinition& def)
{
    const int n = def.n;
    const double len2 = def.vx * def.vx + def.vy * def.vy;
    const int dots = static_cast<int>(n * n / len2);
    const double pi = std::acos(-1.0);

    struct Pixel {
        int index;
        int dot;
        double spot;
        int rank = 0;
    };
    std::vector<Pixel> px;
    std::vector<std::pair<long, long>> dotKeys;  // dot centres modulo the tile, in lattice units
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const double dx = x + 0.5 - def.cx, dy = y + 0.5 - def.cy;
            const double u = (dx * def.vx + dy * def.vy) / len2;
            const double w = (-dx * def.vy + dy * def.vx) / len2;
            const long iu = std::lround(std::floor(u + 0.5)), iw = std::lround(std::floor(w + 0.5));
            const double fu = u - static_cast<double>(iu), fw = w - static_cast<double>(iw);
            // Centre position of the dot in half pixels (centres lie on whole
            // or half pixels), reduced into the tile.
            long px0 = std::lround(2 * (def.cx + iu * def.vx - iw * def.vy));
            long py0 = std::lround(2 * (def.cy + iu * def.vy + iw * def.vx));
            px0 = ((px0 % (2 * n)) + 2 * n) % (2 * n);
            py0 = ((py0 % (2 * n)) + 2 * n) % (2 * n);
            const std::pair<long, long> key(px0, py0);
            auto it = std::find(dotKeys.begin(), dotKeys.end(), key);
            int dot = static_cast<int>(it - dotKeys.begin());
            if (it == dotKeys.end())
                dotKeys.push_back(key);
            px.push_back({y * n + x, dot, (std::cos(2 * pi * fu) + std::cos(2 * pi * fw)) / 2});
        }
    if (static_cast<int>(dotKeys.size()) != dots) {
        std::fprintf(stderr, "%s: lattice does not tile (%zu dots, expected %d)\n", def.name, dotKeys.size(), dots);
        std::exit(1);
    }
    // Dot order.
    std::vector<int> order(dots);
    for (int i = 0; i < dots; ++i)
        order[i] = i;
    uint32_t s = def.seed;
    for (int i = dots - 1; i > 0; --i)
        std::swap(order[i], order[XorShift(s) % static_cast<uint32_t>(i + 1)]);
    std::vector<int> dotOrder(dots);
    for (int i = 0; i < dots; ++i)
        dotOrder[order[i]] = i;
    // Ranks within each dot.
    std::vector<int> count(dots, 0);
    for (int d = 0; d < dots; ++d) {
        std::vector<Pixel*> members;
        for (auto& p : px)
            if (p.dot == d)
                members.push_back(&p);
        std::stable_sort(members.begin(), members.end(),
                         [](const Pixel* a, const Pixel* b) { return a->spot > b->spot; });
        for (size_t r = 0; r < members.size(); ++r)
            members[r]->rank = static_cast<int>(r);
        count[d] = static_cast<int>(members.size());
    }
    // Global order: (rank * dots + order + 1/2) / (dots * count) compared as
    // exact fractions (2 * rank * dots + 2 * order + 1) / (2 * dots * count).
    std::vector<Pixel*> all;
    for (auto& p : px)
        all.push_back(&p);
    std::stable_sort(all.begin(), all.end(), [&](const Pixel* a, const Pixel* b) {
        const long long na = 2LL * a->rank * dots + 2LL * dotOrder[a->dot] + 1, da = 2LL * dots * count[a->dot];
        const long long nb = 2LL * b->rank * dots + 2LL * dotOrder[b->dot] + 1, db = 2LL * dots * count[b->dot];
        return na * db < nb * da;
    });
    std::vector<int> t(n * n);
    for (size_t r = 0; r < all.size(); ++r)
        t[all[r]->index] = 255 - static_cast<int>(r * 255 / all.size());
    for (size_t i = 0; i < def.firstRow.size(); ++i)
        t[i] = def.firstRow[i];
    return t;
}

void Emit(const ScreenDefinition& def, const std::vector<int>& t)
{
    std::printf("\n// %s\nconst unsigned char %s[%d][%d] = {\n", def.comment, def.name, def.n, def.n);
    for (int y = 0; y < def.n; ++y) {
        std::printf("    {");
        for (int x = 0; x < def.n; ++x) {
            if (x && x % 24 == 0)
                std::printf("\n     ");
            std::printf("%d%s", t[y * def.n + x], x + 1 < def.n ? "," : "");
        }
        std::printf("},\n");
    }
    std::printf("};\n");
}

}  // namespace

int main()
{
    const ScreenDefinition defs[] = {
        {"HT_TABLE_1200_C",
         "1200-dpi screen of the C dialect: 45 degrees, 8 dots per tile.",
         28,
         7,
         7,
         7.0,
         0.0,
         0x1200C,
         {2, 6, 24, 166, 223, 252, 255, 254, 250, 220, 163, 22, 5, 2, 2, 6, 25, 168, 225}},
        {"NEW_HT_TABLE_600_Z_M",
         "600-dpi screen of the K3920 model: 45 degrees, 512 dots per tile.",
         96,
         3,
         3,
         4.5,
         0.5,
         0x600,
         {50, 28, 62, 94, 171, 111, 58, 33}},
        {"NEW_HT_HALFTONE_1200_Z",
         "1200-dpi screen of the K3920 model: 45 degrees, 512 dots per tile.",
         96,
         3,
         3,
         4.5,
         0.5,
         0x1200,
         {36, 19, 46, 77, 165, 95, 43, 23}},
    };
    std::printf("// Generated by HalftoneTableGen_main.cpp (zrl_halftone_gen); do not edit.\n"
                "// Clustered-dot supercell screens; see the generator for the method.\n"
                "#include \"HalftoneTables.h\"\n");
    for (const auto& def : defs)
        Emit(def, Generate(def));
    return 0;
}
