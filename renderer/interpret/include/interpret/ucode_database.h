#pragma once
// The known microcodes and the two signature tables that identify them by
// hashes of their text and data segments. Both tables live for the whole
// process and are kept in ascending window size, so one running hash serves
// every row of a segment.
//
// Rows beyond the shipped ones may be added before the renderer starts: the
// tests and the test game do so for microcode bytes of their own. Nothing
// here is locked; adding rows while a display list is identified is not
// allowed.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "interpret/gbi.h"

namespace Plix {

struct UCodeInfo {
    const char* name; // shown only in this database
    GBIType type;
    GBIFlags flags;
    std::uint8_t pointLighting;
};

// A hash of all ones marks a row still to be measured: identification prints
// the digest of its window instead of matching it.
inline constexpr std::uint64_t unmeasuredSignatureHash = 0xFFFFFFFFFFFFFFFFull;

struct UCodeSignature {
    std::uint32_t windowSize = 0; // bytes from the start of the segment
    std::uint64_t hash = 0;       // XXH3-64 of those bytes as RDRAM holds them
    std::vector<const UCodeInfo*> candidates;
};

enum class UCodeSegment { Text, Data };

// The 110 known microcodes, fixed at build time.
std::span<const UCodeInfo> ucodeInfos();
// Null for a name the database does not know.
const UCodeInfo* findUCodeInfo(std::string_view name);

const std::vector<UCodeSignature>& signatureRows(UCodeSegment segment);
// Adds a row after the rows of the same window size. `row.candidates` must
// point at records that live as long as the process.
void addSignatureRow(UCodeSegment segment, UCodeSignature row);
// Orders both tables by window size, the first time only.
void sortSignatureRows();

} // namespace Plix
