// Internal: UTF-16 text at the Linux boundary, and case folding.
#pragma once

#include <string>
#include <string_view>

namespace remvex::platform {

std::string ToUtf8(std::u16string_view text);
// ToUtf8 of the text, appended to `out`.
void AppendUtf8(std::string& out, std::u16string_view text);
// Whether the text holds half of a surrogate pair, which ToUtf8 turns into U+FFFD:
// text that names the same as U+FFFD itself.
bool HasLoneSurrogate(std::u16string_view text);
// Invalid UTF-8 becomes U+FFFD, so a host name always maps to some text.
std::u16string ToUtf16(std::string_view text);
// Lower-cases every code point with a simple case mapping; used for every
// case-insensitive comparison of the platform (names, paths, registry).
char32_t FoldCase(char32_t c);
std::u16string FoldCase(std::u16string_view text);
// The simple upper-case mapping of each UTF-16 unit on its own, as NTFS and the
// registry compare names: K and the Kelvin sign stay apart, surrogates are kept.
char16_t UpcaseUnit(char16_t unit);
std::u16string UpcaseUnits(std::u16string_view text);
// Units before the terminating NUL of `text` (not null), as char_traits counts them,
// several at a time: the hot paths measure every path they are handed.
size_t UnitLength(const char16_t* text);
// Length up to the first NUL, or the whole view.
std::u16string_view UntilNul(std::u16string_view text);

} // namespace remvex::platform
