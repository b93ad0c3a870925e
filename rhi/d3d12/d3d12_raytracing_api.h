/*
 * Declares the ray-tracing records and COM interfaces as plain structs with fixed layouts, checked
 * by size and offset against 64-bit targets. The pipeline code fills these records and strings
 * them together through state-subobject pointers, and the device sizes builds with the build-input
 * and prebuild records. ID3D12Device5 and ID3D12Device7 are reached from the device by
 * QueryInterface with the interface ids declared at the end, and the command list interface offers
 * acceleration-structure builds, state-object binding and ray dispatch. Placeholder methods keep
 * each called method at its vtable slot.
 */
#pragma once
// The Direct3D 12 ray-tracing records and interfaces, which vkd3d 1.2's
// headers do not declare. Records follow the documented layouts, checked by
// size below; interfaces are reached by QueryInterface, and a method this
// back end never calls keeps its vtable place with a placeholder. vkd3d
// answers none of these queries, so this part has not run on a device.

#include <cstddef>
#include <cstdint>

#include "d3d12_api.h"

namespace Tarvis {

using D3D12RtAddress = std::uint64_t; // D3D12_GPU_VIRTUAL_ADDRESS

// A vertex buffer's start address and the byte distance between vertices.
struct D3D12RtAddressAndStride {
    D3D12RtAddress StartAddress;
    std::uint64_t StrideInBytes;
};

// A single record's start and size, as used for the ray-generation record.
struct D3D12RtAddressRange {
    D3D12RtAddress StartAddress;
    std::uint64_t SizeInBytes;
};

// A table's start, total size and per-record stride: three 64-byte records give a size of 192 and
// a stride of 64.
struct D3D12RtAddressRangeAndStride {
    D3D12RtAddress StartAddress;
    std::uint64_t SizeInBytes;
    std::uint64_t StrideInBytes;
};

enum D3D12RtGeometryType : std::uint32_t { D3D12_RT_GEOMETRY_TYPE_TRIANGLES = 0 };
// Bit flags, combined by OR into a geometry record's Flags.
enum D3D12RtGeometryFlags : std::uint32_t {
    D3D12_RT_GEOMETRY_FLAG_OPAQUE = 0x1,
    D3D12_RT_GEOMETRY_FLAG_NO_DUPLICATE_ANYHIT_INVOCATION = 0x2,
};

// Four 32-bit fields between the two addresses keep 8-byte alignment: 8 + 4 x 4 + 8 + 16 = 48
// bytes.
struct D3D12RtGeometryTrianglesDesc {
    D3D12RtAddress Transform3x4;
    DXGI_FORMAT IndexFormat;
    DXGI_FORMAT VertexFormat;
    std::uint32_t IndexCount;
    std::uint32_t VertexCount;
    D3D12RtAddress IndexBuffer;
    D3D12RtAddressAndStride VertexBuffer;
};

// Type selects the union member; only the triangles member is declared, so after the two 32-bit
// fields (8 bytes) it fills 48 more, 56 in all.
struct D3D12RtGeometryDesc {
    std::uint32_t Type;
    std::uint32_t Flags;
    D3D12RtGeometryTrianglesDesc Triangles; // the union's largest member
};

enum D3D12RtBuildType : std::uint32_t { D3D12_RT_TOP_LEVEL = 0, D3D12_RT_BOTTOM_LEVEL = 1 };
enum D3D12RtElementsLayout : std::uint32_t { D3D12_RT_ELEMENTS_LAYOUT_ARRAY = 0 };

// Four 32-bit fields then one 64-bit field: 16 + 8 = 24 bytes.
struct D3D12RtBuildInputs {
    std::uint32_t Type;
    std::uint32_t Flags; // PREFER_FAST_TRACE 4, PREFER_FAST_BUILD 8
    std::uint32_t NumDescs;
    std::uint32_t DescsLayout;
    // The bottom-level sizing in the pipeline code stores a CPU pointer to the geometry records
    // here.
    std::uint64_t InstanceDescsOrGeometryDescs; // an address (top level) or a pointer (bottom level)
};

// Result size, build scratch size and update scratch size, three 64-bit values, 24 bytes.
struct D3D12RtPrebuildInfo {
    std::uint64_t ResultDataMaxSizeInBytes;
    std::uint64_t ScratchDataSizeInBytes;
    std::uint64_t UpdateScratchDataSizeInBytes;
};

// Address 8 + inputs 24 + two addresses 16 = 48 bytes; the 24-byte inputs leave the later
// addresses 8-byte aligned.
struct D3D12RtBuildDesc {
    D3D12RtAddress DestAccelerationStructureData;
    D3D12RtBuildInputs Inputs;
    D3D12RtAddress SourceAccelerationStructureData;
    D3D12RtAddress ScratchAccelerationStructureData;
};

// One 16-byte range and three 24-byte ranges put Width at 88; three 32-bit sizes reach 100, padded
// to 104 by the struct's 8-byte alignment.
struct D3D12RtDispatchRaysDesc {
    D3D12RtAddressRange RayGenerationShaderRecord;
    D3D12RtAddressRangeAndStride MissShaderTable;
    D3D12RtAddressRangeAndStride HitGroupTable;
    D3D12RtAddressRangeAndStride CallableShaderTable;
    std::uint32_t Width;
    std::uint32_t Height;
    std::uint32_t Depth;
};

// Only the subobject types used by the pipeline code are declared; the missing values belong to
// types not declared here.
enum D3D12RtSubobjectType : std::uint32_t {
    D3D12_RT_SUBOBJECT_STATE_OBJECT_CONFIG = 0,
    D3D12_RT_SUBOBJECT_GLOBAL_ROOT_SIGNATURE = 1,
    D3D12_RT_SUBOBJECT_LOCAL_ROOT_SIGNATURE = 2,
    D3D12_RT_SUBOBJECT_DXIL_LIBRARY = 5,
    D3D12_RT_SUBOBJECT_SUBOBJECT_TO_EXPORTS_ASSOCIATION = 8,
    D3D12_RT_SUBOBJECT_RAYTRACING_SHADER_CONFIG = 9,
    D3D12_RT_SUBOBJECT_RAYTRACING_PIPELINE_CONFIG = 10,
    D3D12_RT_SUBOBJECT_HIT_GROUP = 11,
};

// Four bytes of type, four of padding and an 8-byte pointer make 16; pDesc must point at the
// record matching Type.
struct D3D12RtStateSubobject {
    std::uint32_t Type;
    const void* pDesc;
};

enum D3D12RtStateObjectType : std::uint32_t { D3D12_RT_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE = 3 };
// Set in the state-object config only when a pipeline may later be grown with additions.
inline constexpr std::uint32_t kD3D12RtAllowStateObjectAdditions = 0x4;

// Two 32-bit fields then the subobject array pointer: 16 bytes.
struct D3D12RtStateObjectDesc {
    std::uint32_t Type;
    std::uint32_t NumSubobjects;
    const D3D12RtStateSubobject* pSubobjects;
};

// Two pointers and a 32-bit flag word padded to 24 bytes; the pipeline code fills Name with the
// export name and ExportToRename with the symbol's function name.
struct D3D12RtExportDesc {
    const WCHAR* Name;
    const WCHAR* ExportToRename;
    std::uint32_t Flags;
};

// The bytecode record (a pointer and a size, 16 bytes), a count padded to 8, then the export
// pointer: 32 bytes.
struct D3D12RtDxilLibraryDesc {
    D3D12_SHADER_BYTECODE DXILLibrary;
    std::uint32_t NumExports;
    const D3D12RtExportDesc* pExports;
};

enum D3D12RtHitGroupType : std::uint32_t { D3D12_RT_HIT_GROUP_TYPE_TRIANGLES = 0 };

// Imports may be null when a hit group lacks that shader; 8 + 4 + 4 padding + 3 x 8 = 40 bytes.
struct D3D12RtHitGroupDesc {
    const WCHAR* HitGroupExport;
    std::uint32_t Type;
    const WCHAR* AnyHitShaderImport;
    const WCHAR* ClosestHitShaderImport;
    const WCHAR* IntersectionShaderImport;
};

// Maximum payload and attribute sizes shared by the exports it is associated with.
struct D3D12RtShaderConfig {
    std::uint32_t MaxPayloadSizeInBytes;
    std::uint32_t MaxAttributeSizeInBytes;
};

// Points at another subobject in the same array and lists the export names it applies to; 8 + 4 +
// 4 padding + 8 = 24 bytes.
struct D3D12RtExportsAssociation {
    const D3D12RtStateSubobject* pSubobjectToAssociate;
    std::uint32_t NumExports;
    const WCHAR* const* pExports;
};

// Used for both global and local root-signature subobjects.
struct D3D12RtRootSignature {
    ID3D12RootSignature* pRootSignature;
};

struct D3D12RtStateObjectConfig {
    std::uint32_t Flags;
};

struct D3D12RtPipelineConfig {
    std::uint32_t MaxTraceRecursionDepth;
};

// The documented sizes on 64-bit targets.
static_assert(sizeof(D3D12RtGeometryTrianglesDesc) == 48);
// These asserts stop the build if any record's layout drifts from the sizes and offsets worked out
// above.
static_assert(sizeof(D3D12RtGeometryDesc) == 56);
static_assert(offsetof(D3D12RtGeometryDesc, Triangles) == 8);
static_assert(sizeof(D3D12RtBuildInputs) == 24);
static_assert(sizeof(D3D12RtPrebuildInfo) == 24);
static_assert(sizeof(D3D12RtBuildDesc) == 48);
static_assert(sizeof(D3D12RtDispatchRaysDesc) == 104);
static_assert(offsetof(D3D12RtDispatchRaysDesc, Width) == 88);
static_assert(sizeof(D3D12RtStateSubobject) == 16);
static_assert(sizeof(D3D12RtStateObjectDesc) == 16);
static_assert(sizeof(D3D12RtExportDesc) == 24);
static_assert(sizeof(D3D12RtDxilLibraryDesc) == 32);
static_assert(sizeof(D3D12RtHitGroupDesc) == 40);
static_assert(sizeof(D3D12RtExportsAssociation) == 24);

// Bytes of a shader identifier, and the alignment of table records.
inline constexpr std::uint32_t kD3D12RtShaderIdentifierSize = 32;
// GetShaderIdentifier yields a pointer to an identifier of this many bytes.
inline constexpr std::uint32_t kD3D12RtRecordAlignment = 64;

// Interfaces. The interface ids are defined in d3d12_guids.cpp.
MIDL_INTERFACE("47016943-fca8-4594-93ea-af258b55346d")
ID3D12StateObject : public ID3D12Pageable{};

// The pipeline stores the identifier pointers returned here and keeps this interface alongside its
// state object.
MIDL_INTERFACE("de5fa827-9bf9-4f26-89ff-d7f56fde3860")
ID3D12StateObjectProperties : public IUnknown {
    virtual void* STDMETHODCALLTYPE GetShaderIdentifier(const WCHAR* exportName) = 0;
    virtual UINT64 STDMETHODCALLTYPE GetShaderStackSize(const WCHAR* exportName) = 0;
    virtual UINT64 STDMETHODCALLTYPE GetPipelineStackSize() = 0;
    virtual void STDMETHODCALLTYPE SetPipelineStackSize(UINT64 size) = 0;
};

// ID3D12Device5: ID3D12Device2 to ID3D12Device4 add eleven methods before it.
MIDL_INTERFACE("8b4f173b-2fea-4b80-8f58-4307191ab95d")
ID3D12Device5 : public ID3D12Device1 {
    virtual void STDMETHODCALLTYPE placeholderDevice2CreatePipelineState() = 0;
    virtual void STDMETHODCALLTYPE placeholderDevice3OpenExistingHeapFromAddress() = 0;
    virtual void STDMETHODCALLTYPE placeholderDevice3OpenExistingHeapFromFileMapping() = 0;
    virtual void STDMETHODCALLTYPE placeholderDevice3EnqueueMakeResident() = 0;
    virtual void STDMETHODCALLTYPE placeholderDevice4CreateCommandList1() = 0;
    virtual void STDMETHODCALLTYPE placeholderDevice4CreateProtectedResourceSession() = 0;
    virtual void STDMETHODCALLTYPE placeholderDevice4CreateCommittedResource1() = 0;
    virtual void STDMETHODCALLTYPE placeholderDevice4CreateHeap1() = 0;
    virtual void STDMETHODCALLTYPE placeholderDevice4CreateReservedResource1() = 0;
    virtual void STDMETHODCALLTYPE placeholderDevice4GetResourceAllocationInfo1() = 0;
    virtual void STDMETHODCALLTYPE placeholderCreateLifetimeTracker() = 0;
    virtual void STDMETHODCALLTYPE placeholderRemoveDevice() = 0;
    virtual void STDMETHODCALLTYPE placeholderEnumerateMetaCommands() = 0;
    virtual void STDMETHODCALLTYPE placeholderEnumerateMetaCommandParameters() = 0;
    virtual void STDMETHODCALLTYPE placeholderCreateMetaCommand() = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateStateObject(const D3D12RtStateObjectDesc* desc, REFIID riid,
                                                        void** stateObject) = 0;
    virtual void STDMETHODCALLTYPE GetRaytracingAccelerationStructurePrebuildInfo(const D3D12RtBuildInputs* desc,
                                                                                  D3D12RtPrebuildInfo* info) = 0;
    virtual void STDMETHODCALLTYPE placeholderCheckDriverMatchingIdentifier() = 0;
};

// ID3D12Device7, for extending a state object.
MIDL_INTERFACE("5c014b53-68a1-4b9b-8bd1-dd6046b9358b")
ID3D12Device7 : public ID3D12Device5 {
    virtual void STDMETHODCALLTYPE placeholderDevice6SetBackgroundProcessingMode() = 0;
    virtual HRESULT STDMETHODCALLTYPE AddToStateObject(const D3D12RtStateObjectDesc* addition,
                                                       ID3D12StateObject* stateObjectToGrowFrom, REFIID riid,
                                                       void** newStateObject) = 0;
    virtual void STDMETHODCALLTYPE placeholderCreateProtectedResourceSession1() = 0;
};

// ID3D12GraphicsCommandList4: ID3D12GraphicsCommandList3 adds one method.
MIDL_INTERFACE("8754318e-d3a9-4541-98cf-645b50dc4874")
ID3D12GraphicsCommandList4 : public ID3D12GraphicsCommandList2 {
    virtual void STDMETHODCALLTYPE placeholderList3SetProtectedResourceSession() = 0;
    virtual void STDMETHODCALLTYPE placeholderBeginRenderPass() = 0;
    virtual void STDMETHODCALLTYPE placeholderEndRenderPass() = 0;
    virtual void STDMETHODCALLTYPE placeholderInitializeMetaCommand() = 0;
    virtual void STDMETHODCALLTYPE placeholderExecuteMetaCommand() = 0;
    virtual void STDMETHODCALLTYPE BuildRaytracingAccelerationStructure(
        const D3D12RtBuildDesc* desc, UINT postbuildInfoCount, const void* postbuildInfo) = 0;
    virtual void STDMETHODCALLTYPE placeholderEmitRaytracingAccelerationStructurePostbuildInfo() = 0;
    virtual void STDMETHODCALLTYPE placeholderCopyRaytracingAccelerationStructure() = 0;
    virtual void STDMETHODCALLTYPE SetPipelineState1(ID3D12StateObject * stateObject) = 0;
    virtual void STDMETHODCALLTYPE DispatchRays(const D3D12RtDispatchRaysDesc* desc) = 0;
};

// Each id pairs with the interface of the same name for QueryInterface and the riid arguments, for
// example IID_ID3D12Device7 before AddToStateObject.
extern const IID IID_ID3D12StateObject;
extern const IID IID_ID3D12StateObjectProperties;
extern const IID IID_ID3D12Device5;
extern const IID IID_ID3D12Device7;
extern const IID IID_ID3D12GraphicsCommandList4;

} // namespace Tarvis
