#include "interpret/gbi.h"

namespace Plix {

std::uint32_t GBI::constant(GBIConstant index) const {
    auto it = constants.find(static_cast<std::uint32_t>(index));
    return it == constants.end() ? 0 : it->second;
}

void GBI::setConstants(const GBIConstantList& list) {
    for (const auto& [index, value] : list) {
        constants[static_cast<std::uint32_t>(index)] = value;
    }
}

// The family tables arrive with their handlers; until then a table
// identifies its family and dispatches only the RDP commands.
void GBI::setupF3D() {}
void GBI::setupF3DGE007() {}
void GBI::setupF3DPD() {}
void GBI::setupF3DWaveRace() {}
void GBI::setupF3DEX() {}
void GBI::setupF3DEX2() {}
void GBI::setupF3DZEX2() {}
void GBI::setupS2DEX() {}
void GBI::setupS2DEX2() {}
void GBI::setupL3DEX2() {}

} // namespace Plix
