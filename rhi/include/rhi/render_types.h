#pragma once
// The enumerations and bit sets that render descriptions and devices share.
//
// Numbering: where Direct3D 12 has the concept, an enumeration takes its
// values, and the Vulkan back end translates by table. A use that exists in
// one API only is a separate bit, and callers that run on both back ends set
// the bits together (STORAGE for Vulkan with UNORDERED_ACCESS for Direct3D 12).
// Enumerations are 32-bit unless declared otherwise.

#include <cstdint>
#include <type_traits>

namespace Tarvis {

// Bit sets are scoped enumerations; these operators make them combine like
// plain masks without letting unrelated sets mix.
template <typename T>
struct RenderBitSet : std::false_type {};

template <typename T>
concept RenderBitSetEnum = std::is_enum_v<T> && RenderBitSet<T>::value;

template <RenderBitSetEnum T>
constexpr T operator|(T a, T b) {
    return T(std::underlying_type_t<T>(a) | std::underlying_type_t<T>(b));
}
template <RenderBitSetEnum T>
constexpr T operator&(T a, T b) {
    return T(std::underlying_type_t<T>(a) & std::underlying_type_t<T>(b));
}
template <RenderBitSetEnum T>
constexpr T operator~(T a) {
    return T(~std::underlying_type_t<T>(a));
}
template <RenderBitSetEnum T>
constexpr T& operator|=(T& a, T b) {
    return a = a | b;
}
template <RenderBitSetEnum T>
constexpr T& operator&=(T& a, T b) {
    return a = a & b;
}
// True when `set` holds any bit of `bits`.
template <RenderBitSetEnum T>
constexpr bool RenderHasAny(T set, T bits) {
    return std::underlying_type_t<T>(set & bits) != 0;
}

#define TARVIS_RENDER_BIT_SET(T) \
    template <>                  \
    struct RenderBitSet<T> : std::true_type {}

// ---- Device-level kinds -------------------------------------------------

// Numbered as the Vulkan physical-device types; Direct3D 12 reports UNKNOWN.
enum class RenderDeviceType : std::uint32_t { UNKNOWN = 0, INTEGRATED = 1, DISCRETE = 2, VIRTUAL = 3, CPU = 4 };

enum class RenderShaderFormat : std::uint32_t { UNKNOWN = 0, DXIL = 1, SPIRV = 2 };

// One bit per sample count, as in Vulkan.
enum class RenderSampleCounts : std::uint32_t {
    COUNT_1 = 0x1,
    COUNT_2 = 0x2,
    COUNT_4 = 0x4,
    COUNT_8 = 0x8,
    COUNT_16 = 0x10,
    COUNT_32 = 0x20,
    COUNT_64 = 0x40,
};
TARVIS_RENDER_BIT_SET(RenderSampleCounts);

// The native window swap chains present to: an X11 display and window here.
struct RenderWindow {
    void* display = nullptr;  // Display*
    std::uint64_t window = 0; // X11 Window id
    bool operator==(const RenderWindow&) const = default;
};

// ---- Memory and resources -----------------------------------------------

// The memory a buffer or pool lives in; textures are always device-local.
enum class RenderHeapType : std::uint32_t { UNKNOWN = 0, DEFAULT = 1, UPLOAD = 2, READBACK = 3, GPU_UPLOAD = 4 };

enum class RenderBufferFlags : std::uint32_t {
    NONE = 0x0,
    VERTEX = 0x1,
    INDEX = 0x2,
    STORAGE = 0x4,  // Vulkan only
    CONSTANT = 0x8, // Direct3D 12 rounds the size up to 256 bytes
    FORMATTED = 0x10,
    ACCELERATION_STRUCTURE = 0x20,
    ACCELERATION_STRUCTURE_INPUT = 0x40,
    ACCELERATION_STRUCTURE_SCRATCH = 0x80,
    SHADER_BINDING_TABLE = 0x100,
    UNORDERED_ACCESS = 0x200, // Direct3D 12 only
};
TARVIS_RENDER_BIT_SET(RenderBufferFlags);

// Every texture may also be sampled and copied; these are the extra uses.
enum class RenderTextureFlags : std::uint32_t {
    NONE = 0x0,
    RENDER_TARGET = 0x1,
    DEPTH_TARGET = 0x2,
    STORAGE = 0x4,          // Vulkan only
    UNORDERED_ACCESS = 0x8, // Direct3D 12 only
    CUBE = 0x10,            // Vulkan only
};
TARVIS_RENDER_BIT_SET(RenderTextureFlags);

enum class RenderTextureDimension : std::uint32_t { UNKNOWN = 0, TEXTURE_1D = 1, TEXTURE_2D = 2, TEXTURE_3D = 3 };

enum class RenderTextureTiling : std::uint32_t { OPTIMAL = 0, LINEAR = 1 };

// Vulkan makes the array form of a view from 2 layers (7 for cubes).
enum class RenderTextureViewDimension : std::uint32_t {
    TEXTURE_1D = 1,
    TEXTURE_2D = 2,
    TEXTURE_3D = 3,
    TEXTURE_CUBE = 4,
};

// Values above A act as IDENTITY.
enum class RenderSwizzle : std::uint8_t { IDENTITY = 0, ZERO = 1, ONE = 2, R = 3, G = 4, B = 5, A = 6 };

// ---- Samplers and comparisons ---------------------------------------------

enum class RenderSamplerFilter : std::uint32_t { NEAREST = 1, LINEAR = 2 };

enum class RenderSamplerMipmapMode : std::uint32_t { NEAREST = 1, LINEAR = 2 };

// Direct3D 12 texture-address-mode values; Vulkan's are one less.
enum class RenderSamplerAddressMode : std::uint32_t {
    WRAP = 1,
    MIRROR = 2,
    CLAMP = 3,
    BORDER = 4,
    MIRROR_ONCE = 5,
};

enum class RenderSamplerBorderColor : std::uint32_t {
    TRANSPARENT_BLACK = 1,
    OPAQUE_BLACK = 2,
    OPAQUE_WHITE = 3,
};

// Direct3D 12 comparison-function values; Vulkan's are one less.
enum class RenderCompareFunction : std::uint32_t {
    NEVER = 1,
    LESS = 2,
    EQUAL = 3,
    LESS_EQUAL = 4,
    GREATER = 5,
    NOT_EQUAL = 6,
    GREATER_EQUAL = 7,
    ALWAYS = 8,
};

// Only Direct3D 12 root signatures read it; 0 and unknown values mean ALL.
enum class RenderSamplerVisibility : std::uint32_t { ALL = 1, VERTEX = 2, GEOMETRY = 3, PIXEL = 4 };

// ---- Shaders and pipeline layouts -------------------------------------------

// The ray-tracing bits are the Vulkan stage bits shifted right by 4.
enum class RenderShaderStageFlags : std::uint32_t {
    NONE = 0x0,
    VERTEX = 0x1,
    GEOMETRY = 0x2,
    PIXEL = 0x4,
    COMPUTE = 0x8,
    RAYGEN = 0x10,
    ANY_HIT = 0x20,
    CLOSEST_HIT = 0x40,
    MISS = 0x80,
    INTERSECTION = 0x100,
    CALLABLE = 0x200,
};
TARVIS_RENDER_BIT_SET(RenderShaderStageFlags);

enum class RenderRootDescriptorType : std::uint32_t {
    CONSTANT_BUFFER = 1,
    SHADER_RESOURCE = 2,
    UNORDERED_ACCESS = 3,
};

// ---- Graphics pipeline state --------------------------------------------------

// 1 to 5 are the Direct3D primitive-topology values. Direct3D 12 has no fans.
enum class RenderTopology : std::uint32_t {
    POINT_LIST = 1,
    LINE_LIST = 2,
    LINE_STRIP = 3,
    TRIANGLE_LIST = 4,
    TRIANGLE_STRIP = 5,
    TRIANGLE_FAN = 6,
};

enum class RenderFaceCulling : std::uint32_t { NONE = 1, FRONT = 2, BACK = 3 };

// Any value other than COUNTER_CLOCKWISE counts as clockwise.
enum class RenderFrontFace : std::uint32_t { CLOCKWISE = 1, COUNTER_CLOCKWISE = 2 };

enum class RenderStencilOp : std::uint32_t {
    KEEP = 1,
    ZERO = 2,
    REPLACE = 3,
    INCREMENT_SATURATE = 4,
    DECREMENT_SATURATE = 5,
    INVERT = 6,
    INCREMENT_WRAP = 7,
    DECREMENT_WRAP = 8,
};

// Without gaps: Direct3D 12 numbers SRC1_COLOR to INV_SRC1_ALPHA 14 to 19,
// so its back end translates these six.
enum class RenderBlendFactor : std::uint32_t {
    ZERO = 1,
    ONE = 2,
    SRC_COLOR = 3,
    INV_SRC_COLOR = 4,
    SRC_ALPHA = 5,
    INV_SRC_ALPHA = 6,
    DEST_ALPHA = 7,
    INV_DEST_ALPHA = 8,
    DEST_COLOR = 9,
    INV_DEST_COLOR = 10,
    SRC_ALPHA_SAT = 11,
    BLEND_FACTOR = 12,
    INV_BLEND_FACTOR = 13,
    SRC1_COLOR = 14,
    INV_SRC1_COLOR = 15,
    SRC1_ALPHA = 16,
    INV_SRC1_ALPHA = 17,
};

enum class RenderBlendOp : std::uint32_t { ADD = 1, SUBTRACT = 2, REV_SUBTRACT = 3, MIN = 4, MAX = 5 };

// Each the Direct3D 12 logic-operation value plus 1, so that 0 stays "not set".
enum class RenderLogicOp : std::uint32_t {
    CLEAR = 1,
    SET = 2,
    COPY = 3,
    COPY_INVERTED = 4,
    NOOP = 5,
    INVERT = 6,
    AND = 7,
    NAND = 8,
    OR = 9,
    NOR = 10,
    XOR = 11,
    EQUIV = 12,
    AND_REVERSE = 13,
    AND_INVERTED = 14,
    OR_REVERSE = 15,
    OR_INVERTED = 16,
};

// The same bits in both APIs.
enum class RenderColorWriteMask : std::uint8_t { NONE = 0x0, RED = 0x1, GREEN = 0x2, BLUE = 0x4, ALPHA = 0x8, ALL = 0xF };
TARVIS_RENDER_BIT_SET(RenderColorWriteMask);

enum class RenderInputSlotClassification : std::uint32_t { PER_VERTEX = 1, PER_INSTANCE = 2 };

// Command lists choose the bind point by it.
enum class RenderPipelineKind : std::uint32_t { COMPUTE = 1, GRAPHICS = 2, RAYTRACING = 3 };

} // namespace Tarvis
