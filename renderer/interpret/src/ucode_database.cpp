/*
 * Catalogs known microcodes by name, each with its GBI family, four flags and a point-lighting
 * field, and keeps one signature table for text and one for data. Each signature maps a hash over
 * a window of that segment to the catalog entries it may stand for. The tables are built on first
 * use from shippedRows, and each candidate name is resolved to a pointer into the catalog. Callers
 * may add rows with addSignatureRow. sortSignatureRows orders each segment by window size only
 * once, and rows added after that sort are inserted in order rather than appended.
 */
#include "interpret/ucode_database.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace Plix {

namespace {

// Flags are {lx, noN, rej, h}; the last field is pointLighting.
constexpr UCodeInfo infos[] = {
    {"2.0D, 04-01-96 (F3D.NoN SDK Unknown)", GBIType::None, {0, 1, 0, 0}, 0},
    {"F3DTEX/A 1.23", GBIType::None, {0, 0, 0, 0}, 0},
    {"F3DFLX2.fifo 2.03F.ReJ", GBIType::None, {1, 0, 1, 0}, 0},
    {"F3DAM2.fifo 2.05", GBIType::None, {0, 0, 0, 0}, 0},
    {"F3DEX2.fifo 2.08 (Cruis'n Exotica)", GBIType::None, {0, 0, 0, 0}, 0},
    {"F3DEX2.NoN.fifo 2.05 (Acclaim)", GBIType::None, {0, 1, 0, 0}, 0},
    {"2.0H, 02-12-97 (S2D)", GBIType::None, {0, 0, 0, 0}, 0},
    {"2.0H, 02-12-97 (S2D Variant)", GBIType::None, {0, 0, 0, 0}, 0},
    {"2.0H, 02-12-97 (S2D.fifo)", GBIType::None, {0, 0, 0, 0}, 0},
    {"2.0H, 02-12-97 (S2D.fifo Variant)", GBIType::None, {0, 0, 0, 0}, 0},
    {"2.0D, 04-01-96 (L3D Blast Corps)", GBIType::None, {0, 0, 0, 0}, 0},
    {"L3DEX 1.00", GBIType::None, {0, 0, 0, 0}, 0},
    {"L3DEX 1.21", GBIType::None, {0, 0, 0, 0}, 0},
    {"L3DEX 1.23 (Variant)", GBIType::None, {0, 0, 0, 0}, 0},
    {"L3DEX 1.23", GBIType::None, {0, 0, 0, 0}, 0},
    {"L3DEX2.fifo 2.05 (Acclaim)", GBIType::None, {0, 0, 0, 0}, 0},
    {"ZSortp 0.33", GBIType::None, {0, 0, 0, 0}, 0},
    {"2.0D, 04-01-96 (F3D SDK 2.0E)", GBIType::F3D, {0, 0, 0, 0}, 0},
    {"2.0D, 04-01-96 (F3D SDK 2.0F)", GBIType::F3D, {0, 0, 0, 0}, 0},
    {"2.0G, 09-30-96 (F3D SDK Unknown)", GBIType::F3D, {0, 0, 0, 0}, 0},
    {"2.0H, 02-12-97 (F3D SDK Unknown)", GBIType::F3D, {0, 0, 0, 0}, 0},
    {"2.0D, 04-01-96 (F3D.fifo SDK 2.0E)", GBIType::F3D, {0, 0, 0, 0}, 0},
    {"2.0D, 04-01-96 (F3D.NoN SDK 2.0E)", GBIType::F3D, {0, 1, 0, 0}, 0},
    {"2.0G, 09-30-96 (F3D.NoN SDK Unknown)", GBIType::F3D, {0, 1, 0, 0}, 0},
    {"2.0D, 04-01-96 (F3D.NoN.fifo SDK 2.0E)", GBIType::F3D, {0, 1, 0, 0}, 0},
    {"2.0D, 04-01-96 (F3D Blast Corps)", GBIType::F3D, {0, 0, 0, 0}, 0},
    {"2.0D, 04-01-96 (F3D.fifo SM64)", GBIType::F3D, {0, 0, 0, 0}, 0},
    {"2.0H, 02-12-97 (F3D.fifo SM64 SH/iQue)", GBIType::F3D, {0, 0, 0, 0}, 0},
    {"2.0D, 04-01-96 (F3D.fifo SDK 2.0F)", GBIType::F3D, {0, 0, 0, 0}, 0},
    {"2.0G, 09-30-96 (F3D Freaky Boy Proto)", GBIType::F3D, {0, 0, 0, 0}, 0},
    {"2.0D, 04-01-96 (F3D WG 3D Hockey)", GBIType::F3D, {0, 0, 0, 0}, 0},
    {"SW Version: 2.0G, 09-30-96 (GE007)", GBIType::F3DGE007, {0, 0, 0, 0}, 0},
    {"SW Version: Unknown (PD)", GBIType::F3DPD, {0, 0, 0, 0}, 0},
    {"SW Version: 2.0D, 04-01-96 (Wave Race)", GBIType::F3DWaveRace, {0, 0, 0, 0}, 0},
    {"F3DEX 0.95", GBIType::F3DEX, {0, 0, 0, 0}, 0},
    {"F3DLX 0.95", GBIType::F3DEX, {1, 0, 0, 0}, 0},
    {"F3DEX 0.96", GBIType::F3DEX, {0, 0, 0, 0}, 0},
    {"F3DEX 1.00", GBIType::F3DEX, {0, 0, 0, 0}, 0},
    {"F3DLP 0.96.Rej", GBIType::F3DEX, {1, 0, 1, 0}, 0},
    {"F3DEX 1.21", GBIType::F3DEX, {0, 0, 0, 0}, 0},
    {"F3DEX 1.23 (Variant)", GBIType::F3DEX, {0, 0, 0, 0}, 0},
    {"F3DEX 1.21 (Variant)", GBIType::F3DEX, {0, 0, 0, 0}, 0},
    {"F3DLX 1.21", GBIType::F3DEX, {1, 0, 0, 0}, 0},
    {"F3DLX 1.23 (Variant)", GBIType::F3DEX, {1, 0, 0, 0}, 0},
    {"F3DLX 1.21.Rej", GBIType::F3DEX, {1, 0, 1, 0}, 0},
    {"F3DLP 1.21.Rej", GBIType::F3DEX, {1, 0, 1, 0}, 0},
    {"F3DLX 1.22", GBIType::F3DEX, {1, 0, 0, 0}, 0},
    {"F3DEX 1.23", GBIType::F3DEX, {0, 0, 0, 0}, 0},
    {"F3DLX 1.23", GBIType::F3DEX, {1, 0, 0, 0}, 0},
    {"F3DLX 1.23.Rej", GBIType::F3DEX, {1, 0, 1, 0}, 0},
    {"F3DLX 1.23.Rej (Variant)", GBIType::F3DEX, {1, 0, 1, 0}, 0},
    {"F3DLP 1.23.Rej", GBIType::F3DEX, {1, 0, 1, 0}, 0},
    {"F3DEX.NoN 0.96", GBIType::F3DEX, {0, 1, 0, 0}, 0},
    {"F3DEX.NoN 1.00", GBIType::F3DEX, {0, 1, 0, 0}, 0},
    {"F3DLX.NoN 1.00", GBIType::F3DEX, {1, 1, 0, 0}, 0},
    {"F3DEX.NoN 1.21", GBIType::F3DEX, {0, 1, 0, 0}, 0},
    {"F3DEX.NoN 1.22", GBIType::F3DEX, {0, 1, 0, 0}, 0},
    {"F3DEX.NoN 1.23 (Variant)", GBIType::F3DEX, {0, 1, 0, 0}, 0},
    {"F3DEX.NoN 1.21 (Variant)", GBIType::F3DEX, {0, 1, 0, 0}, 0},
    {"F3DLX.NoN 1.21", GBIType::F3DEX, {1, 1, 0, 0}, 0},
    {"F3DLX.NoN 1.23 (Variant)", GBIType::F3DEX, {1, 1, 0, 0}, 0},
    {"F3DEX.NoN 1.22 (Variant)", GBIType::F3DEX, {0, 1, 0, 0}, 0},
    {"F3DEX.NoN 1.23", GBIType::F3DEX, {0, 1, 0, 0}, 0},
    {"F3DLX.NoN 1.23", GBIType::F3DEX, {1, 1, 0, 0}, 0},
    {"F3DEX2.fifo 2.03", GBIType::F3DEX2, {0, 0, 0, 0}, 0},
    {"F3DLX2.fifo 2.03.Rej", GBIType::F3DEX2, {1, 0, 1, 0}, 0},
    {"F3DEX2.fifo 2.04", GBIType::F3DEX2, {0, 0, 0, 0}, 0},
    {"F3DEX2.fifo 2.04H", GBIType::F3DEX2, {0, 0, 0, 1}, 0},
    {"F3DEX2.fifo 2.05", GBIType::F3DEX2, {0, 0, 0, 0}, 0},
    {"F3DEX2.fifo 2.05.Rej", GBIType::F3DEX2, {0, 0, 1, 0}, 0},
    {"F3DEX2.fifo 2.06.Rej", GBIType::F3DEX2, {0, 0, 1, 0}, 0},
    {"F3DLX2.fifo 2.05.Rej", GBIType::F3DEX2, {1, 0, 1, 0}, 0},
    {"F3DLX2.fifo 2.06.Rej", GBIType::F3DEX2, {1, 0, 1, 0}, 0},
    {"F3DEX2.fifo 2.06", GBIType::F3DEX2, {0, 0, 0, 0}, 0},
    {"F3DEX2.fifo 2.07", GBIType::F3DEX2, {0, 0, 0, 0}, 0},
    {"F3DEX2.fifo 2.08", GBIType::F3DEX2, {0, 0, 0, 0}, 0},
    {"F3DEX2.fifo 2.08.Rej", GBIType::F3DEX2, {0, 0, 1, 0}, 0},
    {"F3DLX2.fifo 2.08.Rej", GBIType::F3DEX2, {1, 0, 1, 0}, 0},
    {"F3DEX2.fifo 2.08 (POSLIGHT)", GBIType::F3DEX2, {0, 0, 0, 0}, 1},
    {"F3DEX2.xbus 2.05", GBIType::F3DEX2, {0, 0, 0, 0}, 0},
    {"F3DEX2.xbus 2.07", GBIType::F3DEX2, {0, 0, 0, 0}, 0},
    {"F3DLX2.xbus 2.07.Rej", GBIType::F3DEX2, {1, 0, 1, 0}, 0},
    {"F3DEX2.xbus 2.08", GBIType::F3DEX2, {0, 0, 0, 0}, 0},
    {"F3DLX2.xbus 2.08.Rej", GBIType::F3DEX2, {1, 0, 1, 0}, 0},
    {"F3DEX2.NoN.fifo 2.03", GBIType::F3DEX2, {0, 1, 0, 0}, 0},
    {"F3DEX2.NoN.fifo 2.04", GBIType::F3DEX2, {0, 1, 0, 0}, 0},
    {"F3DEX2.NoN.fifo 2.05", GBIType::F3DEX2, {0, 1, 0, 0}, 0},
    {"F3DEX2.NoN.fifo 2.06", GBIType::F3DEX2, {0, 1, 0, 0}, 0},
    {"F3DEX2.NoN.fifo 2.07", GBIType::F3DEX2, {0, 1, 0, 0}, 0},
    {"F3DEX2.NoN.fifo 2.08", GBIType::F3DEX2, {0, 1, 0, 0}, 0},
    {"F3DEX2.NoN.fifo 2.08H", GBIType::F3DEX2, {0, 1, 0, 1}, 0},
    {"F3DEX2.NoN.xbus 2.06", GBIType::F3DEX2, {0, 1, 0, 0}, 0},
    {"F3DEX2.NoN.xbus 2.08", GBIType::F3DEX2, {0, 1, 0, 0}, 0},
    {"F3DZEX2.NoN.fifo 2.06H", GBIType::F3DZEX2, {0, 1, 0, 0}, 0},
    {"F3DZEX2.NoN.fifo 2.08I", GBIType::F3DZEX2, {0, 1, 0, 0}, 1},
    {"F3DZEX2.NoN.fifo 2.08J", GBIType::F3DZEX2, {0, 1, 0, 0}, 1},
    {"S2DEX 1.03", GBIType::S2DEX, {0, 0, 0, 0}, 0},
    {"S2DEX 1.05", GBIType::S2DEX, {0, 0, 0, 0}, 0},
    {"S2DEX 1.06", GBIType::S2DEX, {0, 0, 0, 0}, 0},
    {"S2DEX 1.07", GBIType::S2DEX, {0, 0, 0, 0}, 0},
    {"S2DEX2.fifo 2.04", GBIType::S2DEX2, {0, 0, 0, 0}, 0},
    {"S2DEX2.fifo 2.05", GBIType::S2DEX2, {0, 0, 0, 0}, 0},
    {"S2DEX2.fifo 2.06", GBIType::S2DEX2, {0, 0, 0, 0}, 0},
    {"S2DEX2.fifo 2.07", GBIType::S2DEX2, {0, 0, 0, 0}, 0},
    {"S2DEX2.fifo 2.05 [Safe]", GBIType::S2DEX2, {0, 0, 0, 0}, 0},
    {"S2DEX2.fifo 2.08", GBIType::S2DEX2, {0, 0, 0, 0}, 0},
    {"S2DEX2.xbus 2.06", GBIType::S2DEX2, {0, 0, 0, 0}, 0},
    {"S2DEX2.xbus 2.08", GBIType::S2DEX2, {0, 0, 0, 0}, 0},
    {"L3DEX2.fifo 2.05", GBIType::L3DEX2, {0, 0, 0, 0}, 0},
    {"L3DEX2.fifo 2.08", GBIType::L3DEX2, {0, 0, 0, 0}, 0},
};
// The count is fixed at 110, so adding or dropping a row fails the build until this number changes
// with it.
static_assert(std::size(infos) == 110);

// One shipped signature holds the vector it goes into, the window size its hash covers, the
// expected 64-bit hash and the catalog names a match may be. When a row lists several names, those
// microcodes hash alike over that window.
struct ShippedRow {
    UCodeSegment segment;
    std::uint32_t windowSize;
    std::uint64_t hash;
    // SignatureTables' constructor resolves these to catalog pointers, and each must equal a name
    // in infos exactly.
    std::initializer_list<const char*> candidates;
};

// Only the rows whose hashes are known are shipped; a row is added here once
// its hash has been measured from the microcode it names.
const ShippedRow shippedRows[] = {
    {UCodeSegment::Text, 0x1400, 0x34EAA6E921BCF1B2ull,
     {"2.0D, 04-01-96 (F3D SDK 2.0F)", "2.0G, 09-30-96 (F3D SDK Unknown)", "2.0H, 02-12-97 (F3D SDK Unknown)"}},
    {UCodeSegment::Data, 0x800, 0x49651E384B48F694ull, {"2.0D, 04-01-96 (F3D SDK 2.0F)"}},
    {UCodeSegment::Text, 0x1390, 0xCF55FAE288BFE48Dull, {"F3DEX2.fifo 2.08"}},
    {UCodeSegment::Data, 0x420, 0x3D4CAB9C82AD3772ull, {"F3DEX2.fifo 2.08"}},
    {UCodeSegment::Text, 0x1630, 0x4588323F6F7E7720ull, {"F3DEX2.fifo 2.08 (POSLIGHT)"}},
    {UCodeSegment::Text, 0x18C0, 0x7F6DEA6A33FF67BDull, {"S2DEX2.fifo 2.05", "S2DEX2.fifo 2.06", "S2DEX2.fifo 2.07"}},
    {UCodeSegment::Data, 0x390, 0x47829093527F366Bull, {"S2DEX2.fifo 2.05"}},
    {UCodeSegment::Text, 0x1188, 0x462D273E7C98CAC7ull, {"F3DEX2.fifo 2.05.Rej", "F3DEX2.fifo 2.06.Rej"}},
};

// Holds the two per-segment vectors and whether sortSignatureRows has run; that flag decides how
// addSignatureRow places a new row.
struct SignatureTables {
    std::vector<UCodeSignature> text;
    std::vector<UCodeSignature> data;
    bool sorted = false;

    // Rows are copied in shippedRows order, so until sorting the text vector reads 0x1400, 0x1390,
    // 0x1630, 0x18C0, 0x1188.
    SignatureTables() {
        for (const ShippedRow& shipped : shippedRows) {
            UCodeSignature row{shipped.windowSize, shipped.hash, {}};
            for (const char* name : shipped.candidates) {
                // This is a linear exact-match lookup over infos. infos is constexpr, so it is
                // already filled when this constructor runs on the first tables() call.
                const UCodeInfo* info = findUCodeInfo(name);
                if (info == nullptr) {
                    // A misspelt name in the table above: the build is wrong.
                    std::fprintf(stderr, "[plix] signature candidate \"%s\" is not a known microcode\n", name);
                    // The constructor aborts rather than skipping the name, so a row is never
                    // built with fewer candidates than it lists.
                    std::abort();
                }
                row.candidates.push_back(info);
            }
            rows(shipped.segment).push_back(std::move(row));
        }
    }

    // Any segment other than Text selects the data vector.
    std::vector<UCodeSignature>& rows(UCodeSegment segment) { return segment == UCodeSegment::Text ? text : data; }
};

// A function-local static, so the tables are built once, on the first call from any function
// below, and the language makes that first construction thread-safe.
SignatureTables& tables() {
    static SignatureTables instance;
    return instance;
}

// Only windowSize is compared, so rows of equal size count as equivalent to the sorts and to
// upper_bound, and they keep their relative order.
bool byWindowSize(const UCodeSignature& a, const UCodeSignature& b) { return a.windowSize < b.windowSize; }

} // namespace

// Views the whole static catalog; its entries live for the whole program, so pointers returned by
// findUCodeInfo and stored as candidates stay valid.
std::span<const UCodeInfo> ucodeInfos() { return infos; }

// Returns the first entry whose name equals name character for character, or nullptr if none does.
// For example, "F3DEX2.fifo 2.08" does not match "F3DEX2.fifo 2.08 (POSLIGHT)".
const UCodeInfo* findUCodeInfo(std::string_view name) {
    for (const UCodeInfo& info : infos) {
        if (name == info.name) {
            return &info;
        }
    }
    return nullptr;
}

// Returns the live vector, which reflects later additions and the sort. References to its elements
// may be invalidated when addSignatureRow appends or inserts.
const std::vector<UCodeSignature>& signatureRows(UCodeSegment segment) { return tables().rows(segment); }

void addSignatureRow(UCodeSegment segment, UCodeSignature row) {
    SignatureTables& t = tables();
    std::vector<UCodeSignature>& rows = t.rows(segment);
    // Before the first sort, the order of rows does not matter yet; stable_sort will place this
    // row after every earlier row of the same size.
    if (!t.sorted) {
        rows.push_back(std::move(row));
        return;
    }
    // A row added after the first sort goes where the sort would have put
    // it, so it still shares the running hash of its segment.
    auto at = std::upper_bound(rows.begin(), rows.end(), row, byWindowSize);
    rows.insert(at, std::move(row));
}

// Only the first call sorts, and later calls return at once. Afterwards text reads 0x1188, 0x1390,
// 0x1400, 0x1630, 0x18C0 and data reads 0x390, 0x420, 0x800.
void sortSignatureRows() {
    SignatureTables& t = tables();
    if (t.sorted) {
        return;
    }
    // A stable sort keeps insertion order among rows of equal window size, which is the order
    // addSignatureRow's upper_bound reproduces.
    std::stable_sort(t.text.begin(), t.text.end(), byWindowSize);
    std::stable_sort(t.data.begin(), t.data.end(), byWindowSize);
    t.sorted = true;
}

} // namespace Plix
