#pragma once
// Naming and prioritising the calling thread, and checked UTF-8 decoding.
// Every long-lived renderer thread names itself when it starts ("Plix
// Present", "Plix Workload", ...).

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Plix {

class Utf8ConversionException : public std::runtime_error {
public:
    enum Kind : std::uint32_t { fromUtf8ToUtf16 = 0 };

    Utf8ConversionException(const std::string& message, std::uint32_t errorCode, Kind kind)
        : std::runtime_error(message), errorCode_(errorCode), kind_(kind) {}

    // The platform's error code: EILSEQ for an invalid sequence.
    std::uint32_t errorCode() const { return errorCode_; }
    Kind kind() const { return kind_; }

private:
    std::uint32_t errorCode_;
    Kind kind_;
};

// Strict UTF-8 to UTF-16: overlong forms, surrogates, code points above
// U+10FFFF and cut-off sequences raise Utf8ConversionException with "Invalid
// UTF-8 sequence found in input string.".
std::u16string utf8ToWide(std::string_view text);

// Names the calling thread. The host keeps 15 bytes; the name is cut at a
// character boundary so it stays valid UTF-8. Raises like utf8ToWide for a
// name that is not UTF-8.
void setCurrentThreadName(std::string_view name);

// Levels 0 (idle) to 5 (highest); any other level is normal (3). Answers
// what the platform answers.
bool setCurrentThreadPriority(std::uint32_t level);

} // namespace Plix
