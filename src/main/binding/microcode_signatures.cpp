#include "microcode_signatures.h"

#include "interpret/ucode_database.h"

#include <vector>

namespace cvrecomp {

std::string register_microcode_signatures(const GameIdentity& identity) {
    // Every name is checked before any row goes in, so a refused game leaves
    // the table as the renderer ships it.
    std::vector<const Plix::UCodeInfo*> known;
    for (const MicrocodeSignature& signature : identity.microcode_signatures) {
        const Plix::UCodeInfo* info = Plix::findUCodeInfo(signature.microcode);
        if (info == nullptr) {
            return "The game's microcode signature names \"" + signature.microcode +
                   "\", a microcode the renderer does not know.";
        }
        known.push_back(info);
    }
    for (std::size_t i = 0; i < known.size(); i++) {
        const MicrocodeSignature& signature = identity.microcode_signatures[i];
        Plix::addSignatureRow(signature.data_segment ? Plix::UCodeSegment::Data : Plix::UCodeSegment::Text,
                              {signature.window_size, signature.hash, {known[i]}});
    }
    return {};
}

} // namespace cvrecomp
