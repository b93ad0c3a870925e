#pragma once
// Names of the console's render-state codes as the inspector's views show
// them. Codes outside a table come back as "Unknown (%d)" with the value
// where the table says so.

#include <cstdint>
#include <string>

namespace Plix {

std::string imageFormatName(std::uint32_t format);
std::string pixelSizeName(std::uint32_t size);
std::string textureAddressingName(std::uint32_t addressing);
const char* flushReasonText(std::uint32_t reason);
// The two-bit fields, by the value of the field.
const char* viTypeName(std::uint32_t type);
const char* viAntiAliasingName(std::uint32_t mode);
const char* alphaCompareName(std::uint32_t value);
const char* coverageDestinationName(std::uint32_t value);
const char* zModeName(std::uint32_t value);
const char* blenderColorInputName(std::uint32_t input); // P and M
const char* blenderAlphaInputName(std::uint32_t input); // A
const char* blenderBInputName(std::uint32_t input);
const char* cycleTypeName(std::uint32_t value);
const char* textureFilterName(std::uint32_t value);
const char* textureDetailName(std::uint32_t value);
const char* textureLUTName(std::uint32_t value);
const char* alphaDitherName(std::uint32_t value);
const char* rgbDitherName(std::uint32_t value);

} // namespace Plix
