#pragma once
// Stand-ins for a Direct3D 12 queue and fence that a test steers: they
// refuse, complete or report a removed device when the test says so. Their
// references are not counted: the test owns them, and whatever holds one
// must let go before the test ends.

#include <cstdint>

#include "d3d12_api.h"
#include "d3d12_event.h"

namespace d3d12_test {

inline constexpr HRESULT kDeviceRemoved = static_cast<HRESULT>(0x887A0005u); // DXGI_ERROR_DEVICE_REMOVED

// The object methods every fake answers alike.
template <typename Interface> class FakeChild : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetName(const WCHAR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDevice(REFIID, void** device) override {
        *device = nullptr;
        return E_NOINTERFACE;
    }
};

// A fence whose value moves only when the test says so; reaching the armed
// value signals the armed event, as the runtime does.
class FakeFence final : public FakeChild<ID3D12Fence> {
public:
    UINT64 STDMETHODCALLTYPE GetCompletedValue() override { return completed; }
    HRESULT STDMETHODCALLTYPE SetEventOnCompletion(UINT64 value, HANDLE event) override {
        if (!Tarvis::succeeded(armResult)) return armResult;
        armedValue = value;
        armedEvent = event;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Signal(UINT64 value) override {
        complete(value);
        return S_OK;
    }

    void complete(std::uint64_t value) {
        completed = value;
        if (armedEvent != nullptr && value >= armedValue) Tarvis::D3D12Event::fromHandle(armedEvent)->signal();
    }

    std::uint64_t completed = 0;
    HRESULT armResult = S_OK;
    std::uint64_t armedValue = 0;
    HANDLE armedEvent = nullptr;
};

// A queue that only answers signals and waits, with `signalResult` and
// `waitResult`.
class FakeQueue final : public FakeChild<ID3D12CommandQueue> {
public:
    void STDMETHODCALLTYPE UpdateTileMappings(ID3D12Resource*, UINT, const D3D12_TILED_RESOURCE_COORDINATE*,
                                              const D3D12_TILE_REGION_SIZE*, UINT, const D3D12_TILE_RANGE_FLAGS*, UINT*,
                                              UINT*, D3D12_TILE_MAPPING_FLAGS) override {}
    void STDMETHODCALLTYPE CopyTileMappings(ID3D12Resource*, const D3D12_TILED_RESOURCE_COORDINATE*, ID3D12Resource*,
                                            const D3D12_TILED_RESOURCE_COORDINATE*, const D3D12_TILE_REGION_SIZE*,
                                            D3D12_TILE_MAPPING_FLAGS) override {}
    void STDMETHODCALLTYPE ExecuteCommandLists(UINT, ID3D12CommandList* const*) override {}
    void STDMETHODCALLTYPE SetMarker(UINT, const void*, UINT) override {}
    void STDMETHODCALLTYPE BeginEvent(UINT, const void*, UINT) override {}
    void STDMETHODCALLTYPE EndEvent() override {}
    HRESULT STDMETHODCALLTYPE Signal(ID3D12Fence*, UINT64 value) override {
        signalled = value;
        return signalResult;
    }
    HRESULT STDMETHODCALLTYPE Wait(ID3D12Fence*, UINT64) override { return waitResult; }
    HRESULT STDMETHODCALLTYPE GetTimestampFrequency(UINT64*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetClockCalibration(UINT64*, UINT64*) override { return E_NOTIMPL; }
    D3D12_COMMAND_QUEUE_DESC* STDMETHODCALLTYPE GetDesc(D3D12_COMMAND_QUEUE_DESC* desc) override {
        *desc = {};
        return desc;
    }

    HRESULT signalResult = S_OK;
    HRESULT waitResult = S_OK;
    std::uint64_t signalled = 0; // the value of the last signal asked for
};

} // namespace d3d12_test
