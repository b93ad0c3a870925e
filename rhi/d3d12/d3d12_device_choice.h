#pragma once
// The device's choice of adapter, as a walk over the adapters in order that
// pure records can drive, so that layouts no machine here has can be tested.

#include <cstdint>
#include <string>
#include <vector>

#include "d3d12_api.h"

namespace Tarvis {

// Remote and software adapters are never opened.
bool d3d12AdapterSkipped(std::uint32_t adapterFlags);

// The shader-model query's answer leaves the adapter usable: it succeeded,
// or the runtime did not know the model asked for (E_INVALIDARG).
bool d3d12ShaderModelAnswerUsable(HRESULT result);

// Offered the usable adapters in enumeration order: an adapter named exactly
// as preferred wins at once and ends the walk; otherwise the one with the
// most dedicated video memory wins, the earlier one on ties.
class D3D12AdapterChooser {
public:
    explicit D3D12AdapterChooser(std::string preferredName) : preferredName(std::move(preferredName)) {}

    // True when the adapter becomes the chosen one.
    bool offer(int index, const std::string& name, std::uint64_t dedicatedVideoMemory);
    // True once the preferred adapter was chosen: no further one is opened.
    bool finished() const { return preferredFound; }
    int chosen() const { return chosenIndex; }

private:
    std::string preferredName;
    int chosenIndex = -1;
    std::uint64_t chosenMemory = 0;
    bool preferredFound = false;
};

// A synthetic adapter: its description and what opening it answers.
struct D3D12AdapterCandidate {
    std::string name;
    std::uint32_t flags = 0;
    std::uint64_t dedicatedVideoMemory = 0;
    HRESULT deviceResult = S_OK;      // creating its device
    HRESULT shaderModelResult = S_OK; // the shader-model query
};

struct D3D12AdapterWalk {
    int chosen = -1;         // -1: none
    std::vector<int> opened; // adapters whose device was created, in order
};

// The device constructor's walk over `candidates`.
D3D12AdapterWalk chooseD3D12Adapter(const std::vector<D3D12AdapterCandidate>& candidates,
                                    const std::string& preferredName);

} // namespace Tarvis
