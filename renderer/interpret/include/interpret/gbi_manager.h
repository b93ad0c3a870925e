#pragma once
// Identifies the microcode of a task by hashing its text and data segments
// against the signature database, and holds one command table per family,
// each set up the first time a microcode of its family is identified.
// Runs on the thread that interprets display lists; it takes no lock.

#include <array>
#include <cstdint>

#include "interpret/gbi.h"
#include "interpret/guest_memory_view.h"
#include "interpret/ucode_database.h"

namespace Plix {

class GBIManager {
public:
    // Every table empty. Fills the extended command table and, the first time
    // in the process, sorts the signature tables.
    GBIManager();

    GBIManager(const GBIManager&) = delete;
    GBIManager& operator=(const GBIManager&) = delete;

    // The addresses are RDRAM byte offsets in `memory`, already masked by the
    // caller; a window that leaves the view is not read and matches nothing.
    // The table of the identified family with the microcode's flags, or null
    // (with the reason on standard error) for a microcode the database does
    // not identify or that has no command table. Never throws.
    GBI* detectGBI(const GuestMemoryView& memory, std::uint32_t textAddress, std::uint32_t dataAddress);

    // The raw RDP command table, set up on the first call.
    GBI& getRDPGBI();

    // The dispatcher of the extended command set.
    DisplayListHandler getExtendedGBIDispatcher() const;

    const GBI& table(GBIType type) const { return gbis[static_cast<std::uint32_t>(type)]; }

    static void sortSignatures();
    // Prints the microcode name that the data segment carries and, for the
    // versions that keep them there, the segment sizes.
    static void detectName(const GuestMemoryView& memory, std::uint32_t dataAddress);

private:
    std::array<GBI, gbiTypeCount> gbis;
};

} // namespace Plix
