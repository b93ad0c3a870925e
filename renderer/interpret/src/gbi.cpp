/*
 * Holds the setup of one microcode family's GBI: a sparse table of constants keyed by their
 * numeric index, and a dispatcher that records the family type, installs the RDP commands, and
 * then runs that family's own setup.
 */
#include "interpret/gbi.h"

namespace Plix {

std::uint32_t GBI::constant(GBIConstant index) const {
    auto it = constants.find(static_cast<std::uint32_t>(index));
    // A constant that was never set reads as 0.
    return it == constants.end() ? 0 : it->second;
}

void GBI::setConstants(const GBIConstantList& list) {
    // A later entry overwrites an earlier one with the same index, including a duplicate within
    // one list.
    for (const auto& [index, value] : list) {
        constants[static_cast<std::uint32_t>(index)] = value;
    }
}

void GBI::setupFamily(GBIType familyType) {
    type = familyType;
    // Passes false here, while GBIManager::getRDPGBI passes true for its RDP-only table.
    setupRDPCommands(false);
    switch (familyType) {
    case GBIType::F3D: setupF3D(); break;
    case GBIType::F3DGE007: setupF3DGE007(); break;
    case GBIType::F3DPD: setupF3DPD(); break;
    case GBIType::F3DWaveRace: setupF3DWaveRace(); break;
    case GBIType::F3DEX: setupF3DEX(); break;
    case GBIType::F3DEX2: setupF3DEX2(); break;
    case GBIType::F3DZEX2: setupF3DZEX2(); break;
    case GBIType::S2DEX: setupS2DEX(); break;
    case GBIType::S2DEX2: setupS2DEX2(); break;
    case GBIType::L3DEX2: setupL3DEX2(); break;
    case GBIType::None:
    case GBIType::RDP: break;
    }
}

bool hasCommandTable(GBIType type) {
    switch (type) {
    case GBIType::None:
        return false;
    default:
        return true;
    }
}

} // namespace Plix
