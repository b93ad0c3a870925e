/*
 * Picks a D3D12 adapter and fills the device's capabilities and description from feature queries
 * and probes. The constructor tries each adapter the factory enumerates: it makes a device and
 * queries its shader model and features, and the chooser decides whether that candidate replaces
 * the current pick. After a pick, in this order, it makes the memory allocator, checks
 * ID3D12Device5, makes the ray-tracing pipeline layouts and fills the fixed capabilities. It then
 * makes the four descriptor heaps, a pool for unified memory, and reads the timestamp frequency.
 * If no adapter is chosen, none of these are made.
 */
#include "d3d12_device.h"

#include "d3d12_interface.h"
#include "d3d12_device_choice.h"
#include "d3d12_pool.h"
#include "d3d12_text.h"
#include "d3d12_translate.h"
#include "rhi/render_descriptions.h"

namespace Tarvis {

namespace {

// What one opened adapter answers to the feature queries.
struct AdapterFeatures {
    std::uint32_t shaderModel = 0;
    bool options2 = false;
    bool sampleLocations = false;
    bool raytracing = false;
    bool raytracingStateUpdate = false;
    bool unifiedMemory = false;
};

// The shader-model query asks for 6.0 and is answered with the highest model
// at or below it; a runtime that does not know 6.0 answers E_INVALIDARG, and
// then runs 5.1 at most.
HRESULT queryShaderModel(ID3D12Device* device, std::uint32_t& shaderModel) {
    // HighestShaderModel is both the question and the answer field.
    D3D12_FEATURE_DATA_SHADER_MODEL data{};
    data.HighestShaderModel = D3D_SHADER_MODEL_6_0;
    const HRESULT result = device->CheckFeatureSupport(D3D12_FEATURE_SHADER_MODEL, &data, sizeof(data));
    if (succeeded(result)) shaderModel = data.HighestShaderModel;
    // On E_INVALIDARG the model is set to 5.1 even though the query failed. The HRESULT is still
    // returned for the caller to judge.
    if (result == E_INVALIDARG) shaderModel = D3D_SHADER_MODEL_5_1;
    return result;
}

AdapterFeatures queryFeatures(ID3D12Device* device) {
    AdapterFeatures features;
    D3D12_FEATURE_DATA_D3D12_OPTIONS2 options2{};
    if (succeeded(device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS2, &options2, sizeof(options2)))) {
        features.options2 = true;
        // Any programmable sample positions tier above 0 counts as support for sample locations.
        features.sampleLocations = options2.ProgrammableSamplePositionsTier > 0;
    }
    D3D12_FEATURE_DATA_D3D12_OPTIONS5 options5{};
    if (succeeded(device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS5, &options5, sizeof(options5)))) {
        features.raytracing = options5.RaytracingTier >= D3D12_RAYTRACING_TIER_1_0;
        // State update is reported only for tiers above 1.0.
        features.raytracingStateUpdate = options5.RaytracingTier > D3D12_RAYTRACING_TIER_1_0;
    }
    D3D12_FEATURE_DATA_ARCHITECTURE1 architecture{};
    if (succeeded(device->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE1, &architecture, sizeof(architecture)))) {
        features.unifiedMemory = architecture.UMA;
    }
    return features;
}

} // namespace

// Serializes and creates a root signature with one unbounded SRV range, using UINT_MAX, the API's
// unbounded size. The answer is true only when both steps succeed, and the root signature is
// released on return.
bool d3d12UnboundedRangesSupported(ID3D12Device* device) {
    D3D12_DESCRIPTOR_RANGE range{};
    range.RangeType = D3D12_DESCRIPTOR_RANGE_TYPE_SRV;
    range.NumDescriptors = 0xFFFFFFFFu;
    D3D12_ROOT_PARAMETER parameter{};
    parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    parameter.DescriptorTable.NumDescriptorRanges = 1;
    parameter.DescriptorTable.pDescriptorRanges = &range;
    parameter.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
    D3D12_ROOT_SIGNATURE_DESC desc{};
    desc.NumParameters = 1;
    desc.pParameters = &parameter;
    D3D12Ref<ID3DBlob> blob;
    D3D12Ref<ID3DBlob> error;
    if (!succeeded(vkd3d_serialize_root_signature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, blob.put(), error.put()))) {
        return false;
    }
    D3D12Ref<ID3D12RootSignature> rootSignature;
    return succeeded(device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                                 IID_ID3D12RootSignature, rootSignature.putVoid()));
}

D3D12Device::D3D12Device(D3D12Interface* renderInterface, const std::string& preferredDeviceName)
    : renderInterface(renderInterface) {
    description.name = "Unknown";
    timestampFrequency = 1;

    D3D12AdapterChooser chooser(preferredDeviceName);
    std::unique_ptr<DxgiAdapter> candidate;
    const DxgiFactory& factory = *renderInterface->factory;
    // The loop stops when the chooser is finished or enumeration runs out of adapters. Each
    // accepted offer overwrites the previous pick, so the last accepted adapter is kept.
    for (std::uint32_t i = 0; !chooser.finished() && factory.enumAdapters1(i, candidate) != kDxgiErrorNotFound; i++) {
        const DxgiAdapterDesc& adapterDesc = candidate->getDesc1();
        if (d3d12AdapterSkipped(adapterDesc.flags)) continue;
        D3D12Ref<ID3D12Device> candidateDevice;
        if (!succeeded(candidate->createDevice(D3D_FEATURE_LEVEL_11_0, candidateDevice.put()))) continue;
        std::uint32_t shaderModel = 0;
        // An adapter whose shader-model answer is not usable is skipped before its features are
        // queried or it is offered.
        if (!d3d12ShaderModelAnswerUsable(queryShaderModel(candidateDevice.get(), shaderModel))) continue;
        const AdapterFeatures features = queryFeatures(candidateDevice.get());
        const std::string name = utf16ToUtf8(adapterDesc.description);
        // Only an accepted candidate replaces the held device, adapter, capabilities and
        // description.
        if (!chooser.offer(static_cast<int>(i), name, adapterDesc.dedicatedVideoMemory)) continue;

        d3d = std::move(candidateDevice);
        adapter = std::move(candidate);
        capabilities.shaderModel = shaderModel;
        capabilities.raytracing = features.raytracing;
        capabilities.raytracingStateUpdate = features.raytracingStateUpdate;
        capabilities.sampleLocations = features.sampleLocations;
        // vkd3d 1.2 answers the options query, but its region resolve is a
        // stub that resolves nothing: the renderer resolves with a shader.
        capabilities.resolveRegion = false;
        unifiedMemory = features.unifiedMemory;
        description.name = name;
        description.vendor = adapterDesc.vendorId;
        description.dedicatedVideoMemory = adapterDesc.dedicatedVideoMemory;
        std::uint64_t driverVersion = 0;
        // The driver version is kept only when the interface check succeeds; otherwise the
        // description keeps its previous value.
        if (succeeded(adapter->checkInterfaceSupport(driverVersion))) description.driverVersion = driverVersion;
    }
    // When nothing was chosen, the name stays "Unknown", the frequency stays 1, and no allocator,
    // heaps or pool are made.
    if (!d3d) {
        std::fprintf(stderr, "Unable to create a D3D12 device with the required features.\n");
        return;
    }

    allocator = std::make_unique<D3D12MemoryAllocator>(d3d.get(), unifiedMemory, kD3D12AllocatorFlags);

    // The tier alone promises nothing this back end can call.
    if (!succeeded(d3d->QueryInterface(IID_ID3D12Device5, d3d5.putVoid()))) {
        d3d5.reset();
        capabilities.raytracing = false;
        capabilities.raytracingStateUpdate = false;
    }

    if (capabilities.raytracing) {
        rtDummyGlobalPipelineLayout = createPipelineLayout(RenderPipelineLayoutDescription{});
        RenderPipelineLayoutDescription local;
        local.isLocal = true;
        rtDummyLocalPipelineLayout = createPipelineLayout(local);
    }

    capabilities.geometryShader = true;
    // vkd3d 1.2 refuses a root signature with an unbounded range
    // (E_NOTIMPL), so the answer comes from a probe rather than the API.
    capabilities.descriptorIndexing = d3d12UnboundedRangesSupported(d3d.get());
    capabilities.scalarBlockLayout = true;
    capabilities.bufferDeviceAddress = true;
    // vkd3d 1.2 replaces MIRROR_ONCE with another address mode.
    capabilities.samplerMirrorClampToEdge = false;
    capabilities.presentWait = true;
    capabilities.displayTiming = false;
    capabilities.preferHDR = RenderPreferHDRFor(description.dedicatedVideoMemory);
    capabilities.indexTypeUint8 = false;

    // The heaps come after the capabilities, so descriptor sets created later can check
    // descriptorIndexing against a filled value.
    viewHeapAllocator = std::make_unique<D3D12DescriptorHeapAllocator>(this, kD3D12ViewHeapSize,
                                                                       D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    samplerHeapAllocator =
        std::make_unique<D3D12DescriptorHeapAllocator>(this, kD3D12SamplerHeapSize, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
    colorTargetHeapAllocator =
        std::make_unique<D3D12DescriptorHeapAllocator>(this, kD3D12TargetHeapSize, D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
    depthTargetHeapAllocator =
        std::make_unique<D3D12DescriptorHeapAllocator>(this, kD3D12DepthTargetHeapSize, D3D12_DESCRIPTOR_HEAP_TYPE_DSV);

    // The GPU_UPLOAD pool exists only on adapters that report unified memory.
    if (unifiedMemory) {
        RenderPoolDescription poolDesc;
        poolDesc.heapType = RenderHeapType::GPU_UPLOAD;
        customPool = std::make_unique<D3D12Pool>(this, poolDesc, true);
    }

    D3D12_COMMAND_QUEUE_DESC queueDesc{};
    queueDesc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
    D3D12Ref<ID3D12CommandQueue> queue;
    // The queue is local and only lives long enough to read its timestamp frequency. If creation
    // fails, the frequency stays 1.
    const HRESULT queueResult = d3d->CreateCommandQueue(&queueDesc, IID_ID3D12CommandQueue, queue.putVoid());
    if (!succeeded(queueResult)) {
        printD3D12Error("CreateCommandQueue", queueResult);
        return;
    }
    UINT64 frequency = 0;
    const HRESULT frequencyResult = queue->GetTimestampFrequency(&frequency);
    if (!succeeded(frequencyResult)) {
        std::fprintf(stderr, "GetTimestampFrequency failed with error code 0x%lX. Timestamps will be inaccurate.\n",
                     static_cast<unsigned long>(static_cast<std::uint32_t>(frequencyResult)));
        // On failure the frequency also stays at its initial value of 1.
        return;
    }
    timestampFrequency = frequency;
}

D3D12Device::~D3D12Device() {
    // Every object vkd3d made keeps its own reference of the device, so the
    // device may go before the heaps and the pool that outlive it here.
    viewHeapAllocator.reset();
    // The view and sampler heaps and the pipeline layouts are released before the device
    // reference; the pool, the target heaps and the memory allocator go after it.
    samplerHeapAllocator.reset();
    rtDummyGlobalPipelineLayout.reset();
    rtDummyLocalPipelineLayout.reset();
    d3d.reset();
    adapter.reset();
    customPool.reset();
    depthTargetHeapAllocator.reset();
    colorTargetHeapAllocator.reset();
    allocator.reset();
}

const RenderDeviceCapabilities& D3D12Device::getCapabilities() const { return capabilities; }

const RenderDeviceDescription& D3D12Device::getDescription() const { return description; }

RenderSampleCounts D3D12Device::getSampleCountsSupported(RenderFormat format) const {
    std::uint32_t counts = 0;
    // Tries sample counts 1, 2, 4 and so on up to 64. Each count that has any quality level is set
    // as its own bit; for example, support for 1 and 4 gives 5.
    for (std::uint32_t count = 1; count <= 64; count *= 2) {
        D3D12_FEATURE_DATA_MULTISAMPLE_QUALITY_LEVELS data{};
        data.Format = toDXGI(format);
        data.SampleCount = count;
        const HRESULT result = d3d->CheckFeatureSupport(D3D12_FEATURE_MULTISAMPLE_QUALITY_LEVELS, &data, sizeof(data));
        if (succeeded(result) && data.NumQualityLevels > 0) counts |= count;
    }
    return static_cast<RenderSampleCounts>(counts);
}

bool D3D12Device::optionalQueryA() const { return false; }

bool D3D12Device::optionalQueryB() const { return false; }

} // namespace Tarvis
