// The Direct3D 12 device's choice of adapter over synthetic adapter lists,
// and the memory threshold of its colour-format preference.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "d3d12_device_choice.h"
#include "d3d12_dxgi.h"
#include "rhi/render_interface.h"

namespace {

using namespace Tarvis;

// One gibibyte, 2 to the 30th bytes.
constexpr std::uint64_t GiB = 1ull << 30;

// chosen is the index of the adapter picked, or -1 when none is; opened lists in order the indices
// the walk records as opened.
struct ChoiceCase {
    const char* name;
    std::vector<D3D12AdapterCandidate> adapters;
    std::string preferred;
    int chosen;
    std::vector<int> opened;
};

TEST(d3d12_device_choice, adapters_walked_in_order) {
    // A shader-model query answered with E_INVALIDARG still leaves the adapter usable, while
    // E_FAIL drops it; as a device result E_FAIL makes the adapter skipped.
    const HRESULT unknownModel = E_INVALIDARG;
    const HRESULT broken = E_FAIL;
    // Rows show that an adapter whose device fails is left out of opened, while one whose model
    // query fails is listed and then not chosen. Software and remote adapters are never listed. A
    // matching preferred name stops the walk at once, and between equal memory sizes the first
    // adapter is kept.
    const ChoiceCase cases[] = {
        {"software and remote adapters are never opened",
         {{"Basic Render Driver", kDxgiAdapterFlagSoftware, 0},
          {"Remote", kDxgiAdapterFlagRemote, 16 * GiB},
          {"GPU", 0, 4 * GiB}},
         "",
         2,
         {2}},
        {"the most dedicated memory wins", {{"Small", 0, 4 * GiB}, {"Large", 0, 8 * GiB}}, "", 1, {0, 1}},
        {"the preferred name wins at once and ends the walk",
         {{"Small", 0, 4 * GiB}, {"Large", 0, 8 * GiB}},
         "Small",
         0,
         {0}},
        {"a preferred name later in the list beats more memory",
         {{"Large", 0, 8 * GiB}, {"Small", 0, 4 * GiB}, {"Other", 0, 16 * GiB}},
         "Small",
         1,
         {0, 1}},
        {"equal memory keeps the first", {{"First", 0, 4 * GiB}, {"Second", 0, 4 * GiB}}, "", 0, {0, 1}},
        {"an unmatched preferred name is ignored", {{"A", 0, 1 * GiB}, {"B", 0, 2 * GiB}}, "C", 1, {0, 1}},
        {"a runtime that does not know the model is still usable",
         {{"Old", 0, 1 * GiB, S_OK, unknownModel}},
         "",
         0,
         {0}},
        {"a failing shader-model query drops the adapter",
         {{"Broken", 0, 8 * GiB, S_OK, broken}, {"Fine", 0, 1 * GiB}},
         "",
         1,
         {0, 1}},
        {"an adapter whose device fails is skipped",
         {{"NoDevice", 0, 8 * GiB, broken}, {"Fine", 0, 1 * GiB}},
         "",
         1,
         {1}},
        {"no usable adapter", {{"Basic Render Driver", kDxgiAdapterFlagSoftware, 0}}, "", -1, {}},
    };
    for (const ChoiceCase& row : cases) {
        const D3D12AdapterWalk walk = chooseD3D12Adapter(row.adapters, row.preferred);
        EXPECT_EQ(walk.chosen, row.chosen) << row.name;
        EXPECT_EQ(walk.opened, row.opened) << row.name;
    }
}

// The threshold is strict: exactly 512 MiB does not prefer HDR, one byte more does, and no memory
// at all does not.
TEST(d3d12_device_choice, prefer_hdr_above_exactly_512_mib) {
    EXPECT_FALSE(RenderPreferHDRFor(512ull << 20));
    EXPECT_TRUE(RenderPreferHDRFor((512ull << 20) + 1));
    EXPECT_FALSE(RenderPreferHDRFor(0));
}

} // namespace
