// Internal: the rules of the seam and their text form (REMVEX_SEAM_RULES).
#pragma once

#include "platform/win32/seam.h"

#include <string>
#include <string_view>
#include <vector>

namespace remvex::platform::seam {

struct ParsedRule {
    enum Action { kFail, kPause, kMark } action = kFail;
    Call call{};
    unsigned nth = 0;        // 0: every call
    DWORD error = 0;         // kFail
    std::string untilFile;   // kPause: the call waits until this file exists
    std::string reachedFile; // kPause, kMark: made once the call is reached
};

// Appends the rules of `text` to `out`. Returns an empty string, or what is
// wrong and in which rule (then `out` is left as it was).
std::string ParseRules(std::string_view text, std::vector<ParsedRule>& out);

} // namespace remvex::platform::seam
