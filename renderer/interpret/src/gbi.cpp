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

// The object tables arrive with their handlers; until then such a table
// identifies its family and dispatches only the RDP commands.
void GBI::setupS2DEX() {}
void GBI::setupS2DEX2() {}

} // namespace Plix
