/*
 * Builds the ray-tracing objects on top of the device: acceleration structures that only record
 * their buffer range, ray-tracing pipelines assembled as one state object from subobject records,
 * and the device methods that size acceleration-structure builds and fill shader binding tables.
 * Every entry point first checks for the ray-tracing capability and the ID3D12Device5 interface. A
 * pipeline keeps its shader identifiers indexed by program, and setShaderBindingTableInfo pairs
 * them with its layout's descriptor-table root indices and the GPU handles of the bound descriptor
 * sets. Sizing reads the driver's prebuild information for the geometry or instance records
 * written into the caller's build info.
 */
#include "d3d12_raytracing.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "d3d12_buffer.h"
#include "d3d12_descriptor_set.h"
#include "d3d12_device.h"
#include "d3d12_pipeline_layout.h"
#include "d3d12_raytracing_records.h"
#include "d3d12_shader.h"
#include "d3d12_text.h"
#include "rhi/render_refusals.h"

namespace Tarvis {

namespace {

// The returned pointer stays valid only while the string is neither changed nor destroyed, which
// is why names live in vectors that do not reallocate.
const WCHAR* wide(const std::u16string& text) {
    static_assert(sizeof(WCHAR) == sizeof(char16_t), "names go to Direct3D 12 as UTF-16");
    return reinterpret_cast<const WCHAR*>(text.c_str());
}

// Cleared, not freed, between fills on a thread.
struct RaytracingScratch {
    // Pairs of root parameter index and GPU descriptor handle, one per descriptor table to write
    // into local root arguments.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> tables;
};

// Each thread has its own scratch, cleared rather than freed on each use, so its capacity carries
// over from one call to the next.
RaytracingScratch& scratch() {
    thread_local RaytracingScratch arrays;
    return arrays;
}

D3D12RtPrebuildInfo prebuildInfo(ID3D12Device5* device, const D3D12RtBuildInputs& inputs) {
    D3D12RtPrebuildInfo info{};
    device->GetRaytracingAccelerationStructurePrebuildInfo(&inputs, &info);
    return info;
}

} // namespace

// Both the capability flag and the ID3D12Device5 interface must be present; otherwise the refusal
// line is printed and true is returned, telling the caller to stop.
bool d3d12RefusedWithoutRaytracing(const D3D12Device& device, const char* operation) {
    if (device.capabilities.raytracing && device.d3d5) return false;
    printRenderRefusal(operation, "the device", "lacks ray tracing");
    return true;
}

// Nothing is created on the device: the buffer, offset, size and type are recorded, and created is
// set only after both checks pass.
D3D12AccelerationStructure::D3D12AccelerationStructure(D3D12Device* device,
                                                       const RenderAccelerationStructureDescription& desc)
    : device(device), buffer(desc.buffer.buffer), offset(desc.buffer.offset), size(desc.size), type(desc.type) {
    if (d3d12RefusedWithoutRaytracing(*device, "createAccelerationStructure")) return;
    if (const RenderRefusal refusal = RenderObjectRefusal("the buffer", desc.buffer.buffer)) {
        printRenderUnableToCreate("an acceleration structure", refusal.subject, refusal.problem);
        return;
    }
    created = true;
}

D3D12RaytracingPipeline::D3D12RaytracingPipeline(D3D12Device* device, const RenderRaytracingPipelineDescription& desc,
                                                 const RenderPipeline* previousPipeline)
    : D3D12Pipeline(device, RenderPipelineKind::RAYTRACING), pipelineLayout(desc.pipelineLayout) {
    if (d3d12RefusedWithoutRaytracing(*device, "createRaytracingPipeline")) return;
    if (const RenderRefusal refusal = RenderRaytracingPipelineRefusal(desc)) {
        printRenderUnableToCreate("a ray-tracing pipeline", refusal.subject, refusal.problem);
        return;
    }

    // Every name the subobjects point at lives here until creation is done;
    // the arrays are sized first so no pointer into them moves.
    std::uint32_t symbolCount = 0;
    // The total number of symbols across all libraries sizes the name, export and string
    // reservations below.
    for (std::uint32_t l = 0; l < desc.libraryCount; l++)
        symbolCount += desc.libraries[l].symbolCount;
    std::vector<std::u16string> names;
    // A symbol keeps at most two names (export and function) and a hit group at most four (its
    // name, any-hit, closest-hit, intersection); for example, two libraries of three symbols and
    // one hit group reserve 2 x 6 + 4 = 16. Without this, a reallocation could move short strings
    // and leave earlier pointers dangling.
    names.reserve(2 * symbolCount + 4 * desc.hitGroupCount);
    // A null name stays null, so a hit group without, say, an intersection shader passes a null
    // import.
    auto keep = [&](const char* name) -> const WCHAR* {
        if (name == nullptr) return nullptr;
        names.push_back(utf8ToUtf16(name));
        return wide(names.back());
    };

    // One subobject per library and per hit group, plus the eight fixed ones pushed below: shader
    // config, its association, local root signature, its association, global root signature, the
    // second local root signature, state object config and pipeline config.
    const std::uint32_t subobjectCount = desc.libraryCount + desc.hitGroupCount + 8;
    std::vector<D3D12RtStateSubobject> subobjects;
    subobjects.reserve(subobjectCount);
    std::vector<D3D12RtExportDesc> exports;
    // Reserving exports keeps each library's first pointer valid, and reserving libraries keeps
    // each subobject's pointer to its library record valid.
    exports.reserve(symbolCount);
    std::vector<D3D12RtDxilLibraryDesc> libraries;
    libraries.reserve(desc.libraryCount);
    std::vector<const WCHAR*> symbolExports;
    for (std::uint32_t l = 0; l < desc.libraryCount; l++) {
        const RenderRaytracingPipelineLibrary& library = desc.libraries[l];
        // Taken before this library's exports are pushed, it points at where they will start; a
        // library with zero symbols points at the end and passes a count of 0.
        const D3D12RtExportDesc* first = exports.data() + exports.size();
        for (std::uint32_t s = 0; s < library.symbolCount; s++) {
            const RenderRaytracingPipelineLibrarySymbol& symbol = library.symbols[s];
            const WCHAR* exportName = keep(RenderRaytracingExportName(symbol));
            exports.push_back({exportName, keep(symbol.functionName), 0});
            symbolExports.push_back(exportName);
        }
        // The library's shader is taken as a D3D12Shader for its bytecode, and its export count
        // equals its symbol count.
        libraries.push_back(
            {static_cast<const D3D12Shader*>(library.shader)->d3d12Bytecode(), library.symbolCount, first});
        subobjects.push_back({D3D12_RT_SUBOBJECT_DXIL_LIBRARY, &libraries.back()});
    }
    std::vector<D3D12RtHitGroupDesc> hitGroups;
    hitGroups.reserve(desc.hitGroupCount);
    for (std::uint32_t h = 0; h < desc.hitGroupCount; h++) {
        const RenderRaytracingPipelineHitGroup& group = desc.hitGroups[h];
        // Every hit group is declared with the triangles type.
        hitGroups.push_back({keep(group.name), D3D12_RT_HIT_GROUP_TYPE_TRIANGLES, keep(group.anyHitName),
                             keep(group.closestHitName), keep(group.intersectionName)});
        subobjects.push_back({D3D12_RT_SUBOBJECT_HIT_GROUP, &hitGroups.back()});
    }

    // Position i in this list is program index i, used for identifiers and for the program map.
    const std::vector<std::string> programNames = RenderRaytracingProgramNames(desc);
    std::vector<std::u16string> programNamesWide;
    std::vector<const WCHAR*> programExports;
    // All wide names are converted first and their pointers taken only afterwards, since pushing
    // into programNamesWide could move earlier strings.
    for (const std::string& name : programNames)
        programNamesWide.push_back(utf8ToUtf16(name));
    for (const std::u16string& name : programNamesWide)
        programExports.push_back(wide(name));

    // One payload and attribute size shared by every program export.
    const D3D12RtShaderConfig shaderConfig{desc.maxPayloadSize, desc.maxAttributeSize};
    subobjects.push_back({D3D12_RT_SUBOBJECT_RAYTRACING_SHADER_CONFIG, &shaderConfig});
    // The association points at the shader-config subobject just pushed; the reserve above keeps
    // that address fixed.
    const D3D12RtExportsAssociation shaderConfigAssociation{
        &subobjects.back(), static_cast<std::uint32_t>(programExports.size()), programExports.data()};
    subobjects.push_back({D3D12_RT_SUBOBJECT_SUBOBJECT_TO_EXPORTS_ASSOCIATION, &shaderConfigAssociation});

    // The pipeline layout's root signature serves as the local root signature of every library
    // symbol export.
    const D3D12RtRootSignature localRoot{
        static_cast<const D3D12PipelineLayout*>(desc.pipelineLayout)->rootSignature.get()};
    subobjects.push_back({D3D12_RT_SUBOBJECT_LOCAL_ROOT_SIGNATURE, &localRoot});
    const D3D12RtExportsAssociation localRootAssociation{
        &subobjects.back(), static_cast<std::uint32_t>(symbolExports.size()), symbolExports.data()};
    subobjects.push_back({D3D12_RT_SUBOBJECT_SUBOBJECT_TO_EXPORTS_ASSOCIATION, &localRootAssociation});

    // A missing layout gives a null root signature.
    auto rootSignatureOf = [](const RenderPipelineLayout* layout) {
        return layout != nullptr ? static_cast<const D3D12PipelineLayout*>(layout)->rootSignature.get() : nullptr;
    };
    // The global root signature comes from the device's dummy global layout.
    const D3D12RtRootSignature globalRoot{rootSignatureOf(device->rtDummyGlobalPipelineLayout.get())};
    subobjects.push_back({D3D12_RT_SUBOBJECT_GLOBAL_ROOT_SIGNATURE, &globalRoot});
    // A second local root signature from the device's dummy local layout is added without any
    // association subobject.
    const D3D12RtRootSignature emptyLocalRoot{rootSignatureOf(device->rtDummyLocalPipelineLayout.get())};
    subobjects.push_back({D3D12_RT_SUBOBJECT_LOCAL_ROOT_SIGNATURE, &emptyLocalRoot});
    // State-object additions are allowed only when the description enables state updates, which is
    // also the condition for growing a previous pipeline below.
    const D3D12RtStateObjectConfig stateConfig{desc.stateUpdateEnabled ? kD3D12RtAllowStateObjectAdditions : 0u};
    subobjects.push_back({D3D12_RT_SUBOBJECT_STATE_OBJECT_CONFIG, &stateConfig});
    const D3D12RtPipelineConfig pipelineConfig{desc.maxRecursionDepth};
    subobjects.push_back({D3D12_RT_SUBOBJECT_RAYTRACING_PIPELINE_CONFIG, &pipelineConfig});

    const D3D12RtStateObjectDesc stateDesc{D3D12_RT_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE,
                                           static_cast<std::uint32_t>(subobjects.size()), subobjects.data()};
    // The previous pipeline is extended only when it exists, updates are enabled and it holds a
    // state object; otherwise a new state object is created from the same subobjects.
    const auto* previous = static_cast<const D3D12RaytracingPipeline*>(previousPipeline);
    if (previous != nullptr && desc.stateUpdateEnabled && previous->stateObject) {
        D3D12Ref<ID3D12Device7> device7;
        // When the ID3D12Device7 query fails, its result flows to the check below and is printed
        // as an AddToStateObject error.
        HRESULT result = device->d3d->QueryInterface(IID_ID3D12Device7, device7.putVoid());
        if (succeeded(result)) {
            result = device7->AddToStateObject(&stateDesc, previous->stateObject.get(), IID_ID3D12StateObject,
                                               stateObject.putVoid());
        }
        if (!succeeded(result)) {
            stateObject.reset();
            printD3D12Error("AddToStateObject", result);
            return;
        }
    } else {
        const HRESULT result =
            device->d3d5->CreateStateObject(&stateDesc, IID_ID3D12StateObject, stateObject.putVoid());
        if (!succeeded(result)) {
            stateObject.reset();
            printD3D12Error("CreateStateObject", result);
            return;
        }
    }

    // The properties interface is needed to look up each program's shader identifier.
    const HRESULT result = stateObject->QueryInterface(IID_ID3D12StateObjectProperties, properties.putVoid());
    if (!succeeded(result)) {
        properties.reset();
        printD3D12Error("QueryInterface", result);
        return;
    }
    // identifiers[i] belongs to program i, and the map lets getProgram turn a program name into
    // that index.
    for (std::size_t i = 0; i < programNames.size(); i++) {
        identifiers.push_back(properties->GetShaderIdentifier(programExports[i]));
        programMap.programs[programNames[i]] = static_cast<std::uint32_t>(i);
    }
}

D3D12RaytracingPipeline::~D3D12RaytracingPipeline() {
    // Releases the properties interface before the state object it was queried from.
    properties.reset();
    stateObject.reset();
}

// The name is ignored.
void D3D12RaytracingPipeline::setName(const std::string&) {}

// Writes one geometry record per mesh into buildData and a primitive count per mesh, then asks the
// driver for the scratch and result sizes; a refusal leaves buildInfo unchanged.
void D3D12Device::setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo,
                                            const RenderBottomLevelASMesh* meshes, std::uint32_t meshCount,
                                            bool preferFastBuild, bool preferFastTrace) {
    constexpr const char* kOperation = "setBottomLevelASBuildInfo";
    if (d3d12RefusedWithoutRaytracing(*this, kOperation)) return;
    // A null mesh array is accepted only with a count of 0.
    if (meshes == nullptr && meshCount > 0) {
        printRenderRefusal(kOperation, "the meshes", "are missing");
        return;
    }
    d3d12BottomLevelGeometries(meshes, meshCount, buildInfo.buildData);
    buildInfo.primitiveCounts.clear();
    for (std::uint32_t i = 0; i < meshCount; i++)
        buildInfo.primitiveCounts.push_back(RenderBottomLevelPrimitiveCount(meshes[i]));
    D3D12RtBuildInputs inputs{};
    inputs.Type = D3D12_RT_BOTTOM_LEVEL;
    inputs.Flags = d3d12BuildFlags(preferFastBuild, preferFastTrace);
    inputs.NumDescs = meshCount;
    inputs.DescsLayout = D3D12_RT_ELEMENTS_LAYOUT_ARRAY;
    // For a bottom-level build the inputs hold a CPU pointer to the geometry records in buildData,
    // so buildData must not change before the prebuild call reads it.
    inputs.InstanceDescsOrGeometryDescs = reinterpret_cast<std::uint64_t>(buildInfo.buildData.data());
    const D3D12RtPrebuildInfo sizes = prebuildInfo(d3d5.get(), inputs);
    buildInfo.meshCount = meshCount;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    buildInfo.scratchSize = RenderRaytracingBuildSize(sizes.ScratchDataSizeInBytes);
    buildInfo.accelerationStructureSize = RenderRaytracingBuildSize(sizes.ResultDataMaxSizeInBytes);
}

// Writes the instance records into instanceData and sizes a top-level build from the instance
// count and build preferences.
void D3D12Device::setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo,
                                         const RenderTopLevelASInstance* instances, std::uint32_t instanceCount,
                                         bool preferFastBuild, bool preferFastTrace) {
    constexpr const char* kOperation = "setTopLevelASBuildInfo";
    if (d3d12RefusedWithoutRaytracing(*this, kOperation)) return;
    if (instances == nullptr && instanceCount > 0) {
        printRenderRefusal(kOperation, "the instances", "are missing");
        return;
    }
    RenderWriteTopLevelInstances(buildInfo.instanceData, instances, instanceCount, true);
    // The instance address stays 0 from value-initialisation; the sizes are requested from the
    // count, type, flags and layout.
    D3D12RtBuildInputs inputs{};
    inputs.Type = D3D12_RT_TOP_LEVEL;
    inputs.Flags = d3d12BuildFlags(preferFastBuild, preferFastTrace);
    inputs.NumDescs = instanceCount;
    inputs.DescsLayout = D3D12_RT_ELEMENTS_LAYOUT_ARRAY;
    const D3D12RtPrebuildInfo sizes = prebuildInfo(d3d5.get(), inputs);
    buildInfo.instanceCount = instanceCount;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    buildInfo.scratchSize = RenderRaytracingBuildSize(sizes.ScratchDataSizeInBytes);
    buildInfo.accelerationStructureSize = RenderRaytracingBuildSize(sizes.ResultDataMaxSizeInBytes);
}

// Validates the pipeline, collects a descriptor table per bound set, builds local root arguments
// from them and writes the table records with the pipeline's shader identifiers.
void D3D12Device::setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo,
                                            const RenderShaderBindingGroups& groups, const RenderPipeline* pipeline,
                                            RenderDescriptorSet* const* descriptorSets) {
    constexpr const char* kOperation = "setShaderBindingTableInfo";
    if (d3d12RefusedWithoutRaytracing(*this, kOperation)) return;
    const auto* raytracingPipeline = static_cast<const D3D12RaytracingPipeline*>(pipeline);
    // Refuses a null pipeline, one that is not valid, and one of another kind; the static_cast
    // above only turns a pointer and reads nothing.
    if (pipeline == nullptr || !pipeline->isValid() ||
        static_cast<const D3D12Pipeline*>(pipeline)->kind != RenderPipelineKind::RAYTRACING) {
        printRenderRefusal(kOperation, "the pipeline", "is not a valid ray-tracing pipeline");
        return;
    }
    const auto* layout = static_cast<const D3D12PipelineLayout*>(raytracingPipeline->pipelineLayout);
    std::vector<std::pair<std::uint32_t, std::uint64_t>>& tables = scratch().tables;
    tables.clear();
    // A null set array adds no tables; a non-null one must hold at least setCount entries, and
    // null entries are skipped.
    for (std::uint32_t s = 0; descriptorSets != nullptr && s < layout->setCount; s++) {
        const auto* set = static_cast<const D3D12DescriptorSet*>(descriptorSets[s]);
        if (set == nullptr) continue;
        // A set with views adds its view table: for a set 0 of three views starting at heap slot
        // 10, the pair is (setViewRootIndices[0], GPU handle of slot 10).
        if (set->viewLength > 0 && s < layout->setViewRootIndices.size()) {
            tables.emplace_back(layout->setViewRootIndices[s], viewHeapAllocator->getGPUHandleAt(set->viewFirst).ptr);
        }
        // Samplers add a second table from the sampler heap, at the set's sampler root index.
        if (set->samplerLength > 0 && s < layout->setSamplerRootIndices.size()) {
            tables.emplace_back(layout->setSamplerRootIndices[s],
                                samplerHeapAllocator->getGPUHandleAt(set->samplerFirst).ptr);
        }
    }
    // The root parameter count of the layout and the collected tables make the local root
    // arguments written after each identifier.
    d3d12ShaderBindingTable(tableInfo, groups, raytracingPipeline->identifiers,
                            d3d12LocalRootArguments(layout->rootCount, tables));
}

} // namespace Tarvis
