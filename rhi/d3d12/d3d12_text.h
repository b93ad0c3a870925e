#pragma once
// UTF-8 and UTF-16 as the DXGI layer and object names need them.

#include <string>
#include <string_view>

namespace Tarvis {

// Ill-formed input (a stray continuation byte, a cut sequence, a lone
// surrogate) becomes U+FFFD, one for each bad unit, so a name never fails.
std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);

} // namespace Tarvis
