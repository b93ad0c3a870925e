// Version text from mod manifests and the program: any input must either be
// refused without touching the output, or parse to a Version whose text form
// parses back to the same Version.

#include "drummet/version.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const drummet::Version sentinel{1, 2, 3, "-sentinel"};
    drummet::Version parsed = sentinel;
    if (!drummet::Version::from_string(text, parsed)) {
        if (!(parsed == sentinel)) std::abort();
        return 0;
    }
    if (parsed.major > 65535 || parsed.minor > 65535 || parsed.patch > 65535) std::abort();
    if (!parsed.suffix.empty() && parsed.suffix.front() != '-' && parsed.suffix.front() != '+') std::abort();

    drummet::Version again;
    if (!drummet::Version::from_string(parsed.to_string(), again) || !(again == parsed)) std::abort();
    return 0;
}
