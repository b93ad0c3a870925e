/*
 * Identifies the loaded microcode by hashing its text and data segments in guest memory against
 * signature tables, then hands out the GBI for the matched family. detectGBI runs hashSegment on
 * each segment and intersects the candidate lists of the two matching rows. It then configures the
 * GBI stored in gbis at that family's index, so each family is set up once and reused, while
 * pointLighting and flags are rewritten on every detection. When either segment fails to match,
 * detectName scans the data segment for a readable name and prints size hints.
 */
#include "interpret/gbi_manager.h"

#include <xxhash.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string_view>

#include "interpret/extended_commands.h"

namespace Plix {

namespace {

// The name diagnostic looks for the name in this many bytes of the data
// segment.
constexpr std::uint32_t nameSearchSize = 2048;

// Lets unique_ptr release the XXH3 state through XXH3_freeState on every return path.
struct HashStateDeleter {
    void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
};

// The index of the last row whose window hashes to its hash, or -1. One
// running hash serves all rows, the table being in window order.
std::int32_t hashSegment(const GuestMemoryView& memory, std::uint32_t address, const std::vector<UCodeSignature>& rows,
                         const char* segmentName) {
    std::unique_ptr<XXH3_state_t, HashStateDeleter> hashState(XXH3_createState());
    if (!hashState || XXH3_64bits_reset(hashState.get()) == XXH_ERROR) {
        return -1;
    }
    // hashedLength counts the leading bytes already fed to the running state, so each larger
    // window adds only its new tail. For example, rows with windows 0x800 and then 0x1000 hash
    // bytes 0 to 0x800, then only 0x800 to 0x1000.
    std::uint64_t hashedLength = 0;
    std::uint64_t digest = 0;
    std::int32_t match = -1;
    for (std::size_t i = 0; i < rows.size(); i++) {
        const UCodeSignature& row = rows[i];
        // A row whose window equals the hashed length reuses the last digest. The table must
        // ascend by window size for each comparison to cover exactly that row's bytes.
        if (row.windowSize > hashedLength) {
            const auto window = memory.range(address, row.windowSize);
            if (!window) {
                // Larger windows leave guest memory too: no later row can match.
                std::fprintf(stderr, "[plix] microcode %s at 0x%X: its first 0x%X bytes leave guest memory\n",
                             segmentName, address, row.windowSize);
                break;
            }
            const std::span<const std::uint8_t> fresh = window->subspan(hashedLength);
            XXH3_64bits_update(hashState.get(), fresh.data(), fresh.size());
            hashedLength = row.windowSize;
            digest = XXH3_64bits_digest(hashState.get());
        }
        // There is no break on a match, so a later matching row replaces an earlier one and the
        // last matching index is returned.
        if (digest == row.hash) {
            match = static_cast<std::int32_t>(i);
        }
        // A row carrying unmeasuredSignatureHash prints the digest and length of its window, to
        // serve as that row's hash.
        if (row.hash == unmeasuredSignatureHash) {
            std::printf("HASH: 0x%016llXULL SIZE: 0x%X\n", static_cast<unsigned long long>(digest),
                        static_cast<unsigned>(hashedLength));
        }
    }
    return match;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

} // namespace

// Extended commands are set up and signature rows sorted here, before any detectGBI call can use
// them.
GBIManager::GBIManager() {
    setupExtendedCommands();
    sortSignatures();
}

void GBIManager::sortSignatures() { sortSignatureRows(); }

GBI* GBIManager::detectGBI(const GuestMemoryView& memory, std::uint32_t textAddress, std::uint32_t dataAddress) {
    const std::vector<UCodeSignature>& textRows = signatureRows(UCodeSegment::Text);
    const std::vector<UCodeSignature>& dataRows = signatureRows(UCodeSegment::Data);
    const std::int32_t textMatch = hashSegment(memory, textAddress, textRows, "text");
    const std::int32_t dataMatch = hashSegment(memory, dataAddress, dataRows, "data");
    // Either segment failing to match ends detection. detectName only prints what it finds and
    // does not change the result.
    if (textMatch < 0 || dataMatch < 0) {
        std::fprintf(stderr,
                     "Unable to find a matching GBI in the current database. This game is not supported in HLE.\n");
        detectName(memory, dataAddress);
        return nullptr;
    }

    const UCodeInfo* found = nullptr;
    const std::vector<const UCodeInfo*>& dataCandidates = dataRows[dataMatch].candidates;
    // The loop never stops early, so the last text candidate also listed by the data row wins.
    // Entries are compared by pointer, not by content.
    for (const UCodeInfo* candidate : textRows[textMatch].candidates) {
        if (std::find(dataCandidates.begin(), dataCandidates.end(), candidate) != dataCandidates.end()) {
            found = candidate;
        }
    }
    if (found == nullptr) {
        std::fprintf(stderr, "Unable to find a GBI that is shared between the text and data segment. Is the GBI "
                             "database configured incorrectly?\n");
        return nullptr;
    }
    if (!hasCommandTable(found->type)) {
        // Such a table holds only the RDP commands, none of which ends a list:
        // walking one would run through memory.
        std::fprintf(stderr, "Microcode \"%s\" has no command table. This game is not supported in HLE.\n",
                     found->name);
        return nullptr;
    }

    // A slot whose type is still None has not been set up. setupFamily therefore runs once per
    // family, and later detections reuse its handlers.
    GBI& gbi = gbis[static_cast<std::uint32_t>(found->type)];
    if (gbi.type == GBIType::None) gbi.setupFamily(found->type);
    // These come from the matched entry on each detection, so two microcodes of one family share
    // handlers but not these settings.
    gbi.pointLighting = found->pointLighting;
    gbi.flags = found->flags;
    return &gbi;
}

GBI& GBIManager::getRDPGBI() {
    // The RDP-only GBI shares the gbis array at the RDP index and is built with
    // setupRDPCommands(true) instead of through setupFamily.
    GBI& gbi = gbis[static_cast<std::uint32_t>(GBIType::RDP)];
    if (gbi.type == GBIType::None) {
        gbi.type = GBIType::RDP;
        gbi.setupRDPCommands(true);
    }
    return gbi;
}

DisplayListHandler GBIManager::getExtendedGBIDispatcher() const { return extendedCommandDispatcher; }

void GBIManager::detectName(const GuestMemoryView& memory, std::uint32_t dataAddress) {
    // Every read below lies in this range, so none of their sums wraps.
    if (!memory.range(dataAddress, nameSearchSize)) {
        return;
    }
    // In console byte order, as the name was written.
    char copy[nameSearchSize];
    for (std::uint32_t k = 0; k < nameSearchSize; k++) {
        copy[k] = static_cast<char>(memory.byte(dataAddress + k).value_or(0));
    }
    const std::string_view bytes(copy, nameSearchSize);
    // The name starts at the first "RSP" in the copy and runs up to the first byte of value 10 or
    // below, such as NUL or a line feed, or to the end of the search area.
    const std::size_t begin = bytes.find("RSP");
    if (begin == std::string_view::npos) {
        return;
    }
    std::size_t end = begin;
    while (end < bytes.size() && static_cast<std::uint8_t>(bytes[end]) > 10) {
        end++;
    }
    const std::string_view name = bytes.substr(begin, end - begin);
    std::fprintf(stderr, "Detected name in data: %.*s\n", static_cast<int>(name.size()), name.data());
    // Only names of at least five characters that contain "2." go on to the size hints.
    if (name.size() < 5 || !contains(name, "2.")) {
        return;
    }
    // Both checks run, so a name containing both F3DEX and S2DEX prints both hints.
    if (contains(name, "F3DEX")) {
        // The text size is the word at data+0x410 plus the halfword at data+0x414 plus one. For
        // example, 0x1000 and 0x0F7F give 0x1F80.
        const std::uint32_t textSize = memory.word(dataAddress + 0x410).value_or(0) +
                                       memory.halfword(dataAddress + 0x414).value_or(0) + 1;
        std::fprintf(stderr, "Detected text size is 0x%X\n", textSize);
        std::fprintf(stderr, "Estimated data size is 0x%X\n",
                     static_cast<unsigned>(memory.halfword(dataAddress + 0x380).value_or(0)));
    }
    if (contains(name, "S2DEX")) {
        // S2DEX reads the word at data+0x31C and the halfword at data+0x320. Both lie inside the
        // 2048 bytes checked above.
        const std::uint32_t textSize = memory.word(dataAddress + 0x31C).value_or(0) +
                                       memory.halfword(dataAddress + 0x320).value_or(0) + 1;
        std::fprintf(stderr, "Detected text size is 0x%X\n", textSize);
    }
}

} // namespace Plix
