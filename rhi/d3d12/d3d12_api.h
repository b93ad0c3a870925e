#pragma once
// Direct3D 12 as the back end sees it: vkd3d's headers, included here and
// nowhere else, and the lines every failure prints.
//
// vkd3d's headers need WIDL_EXPLICIT_AGGREGATE_RETURNS (methods that return
// records take a pointer to the result) and NOMINMAX; the build defines both.
// Its vkd3d_windows.h defines COM_NO_WINDOWS_H itself. The interface ids are
// defined once, by d3d12_guids.cpp.

#include <vkd3d.h>

#include <cstdint>
#include <cstdio>
#include <utility>

namespace Tarvis {

// The one line every failing Direct3D 12 or DXGI call prints; the HRESULT
// shows as an unsigned 32-bit number.
inline void printD3D12Error(const char* call, HRESULT result) {
    std::fprintf(stderr, "%s failed with error code 0x%lX.\n", call,
                 static_cast<unsigned long>(static_cast<std::uint32_t>(result)));
}

inline bool succeeded(HRESULT result) { return result >= 0; }

// Owns one reference of a COM object and releases it once.
template <typename Interface> class D3D12Ref {
public:
    D3D12Ref() = default;
    explicit D3D12Ref(Interface* object) : object(object) {}
    ~D3D12Ref() { reset(); }
    D3D12Ref(D3D12Ref&& other) noexcept : object(std::exchange(other.object, nullptr)) {}
    D3D12Ref& operator=(D3D12Ref&& other) noexcept {
        if (this != &other) {
            reset();
            object = std::exchange(other.object, nullptr);
        }
        return *this;
    }
    D3D12Ref(const D3D12Ref&) = delete;
    D3D12Ref& operator=(const D3D12Ref&) = delete;

    void reset() {
        if (object != nullptr) std::exchange(object, nullptr)->Release();
    }
    Interface* get() const { return object; }
    Interface* operator->() const { return object; }
    explicit operator bool() const { return object != nullptr; }
    // For the out-argument of a creation call; drops what was held.
    Interface** put() {
        reset();
        return &object;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }

private:
    Interface* object = nullptr;
};

} // namespace Tarvis
