/*
 * Runs the device constructor's adapter choice over plain records, so it can be tested without
 * real hardware. Each candidate is filtered first by its flags, then by whether its device was
 * created, then by its shader-model answer. Only survivors reach the chooser, which keeps the best
 * so far. The walk stops as soon as the preferred name has won.
 */
#include "d3d12_device_choice.h"

#include "d3d12_dxgi.h"

namespace Tarvis {

bool d3d12AdapterSkipped(std::uint32_t adapterFlags) {
    return (adapterFlags & (kDxgiAdapterFlagRemote | kDxgiAdapterFlagSoftware)) != 0;
}

bool d3d12ShaderModelAnswerUsable(HRESULT result) { return succeeded(result) || result == E_INVALIDARG; }

bool D3D12AdapterChooser::offer(int index, const std::string& name, std::uint64_t dedicatedVideoMemory) {
    if (preferredFound) return false;
    const bool preferred = name == preferredName;
    // A later adapter replaces the choice only if it has strictly more memory or is the preferred
    // one. For example, with an 8 GiB adapter chosen, another 8 GiB adapter returns false, so ties
    // keep the earlier one.
    if (chosenIndex >= 0 && chosenMemory >= dedicatedVideoMemory && !preferred) return false;
    chosenIndex = index;
    chosenMemory = dedicatedVideoMemory;
    preferredFound = preferred;
    return true;
}

D3D12AdapterWalk chooseD3D12Adapter(const std::vector<D3D12AdapterCandidate>& candidates,
                                    const std::string& preferredName) {
    D3D12AdapterWalk walk;
    D3D12AdapterChooser chooser(preferredName);
    // Once the preferred adapter is chosen, finished() ends the loop, so later candidates are
    // neither opened nor recorded.
    for (std::size_t i = 0; i < candidates.size() && !chooser.finished(); i++) {
        const D3D12AdapterCandidate& candidate = candidates[i];
        if (d3d12AdapterSkipped(candidate.flags)) continue;
        if (!succeeded(candidate.deviceResult)) continue;
        // An adapter counts as opened as soon as its device was created, even if its shader-model
        // answer then keeps it from being offered.
        walk.opened.push_back(static_cast<int>(i));
        if (!d3d12ShaderModelAnswerUsable(candidate.shaderModelResult)) continue;
        chooser.offer(static_cast<int>(i), candidate.name, candidate.dedicatedVideoMemory);
    }
    walk.chosen = chooser.chosen();
    return walk;
}

} // namespace Tarvis
