/*
 * Turns rule text into ParsedRule values in steps: the text is cut at ';', each part is split into
 * words, and the verb, the call and the verb's arguments are read in that order. Errors travel up
 * as strings, an empty one meaning success, and the first one ends the parse. ParseRules() puts
 * the rule's number and text before the message, and hands out rules only once the whole text has
 * parsed.
 */
#include "platform/win32/seam_rules.h"

#include "platform/win32/utf.h"

#include <charconv>

namespace remvex::platform::seam {

namespace {

// Keeps empty parts: "a;;b" gives "a", "" and "b", and empty text gives one empty part. The views
// point into `text`, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) {
            ++i;
        }
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n') {
            ++i;
        }
        // False only when blanks ended the text, which would otherwise add an empty word.
        if (i > start) {
            words.push_back(text.substr(start, i - start));
        }
    }
    return words;
}

bool ParseNumber(std::string_view text, unsigned long& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses "12x", though `value` already holds 12 by then; a sign or a leading
    // blank fails in from_chars.
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// CALL or CALL#N
std::string ParseCall(std::string_view word, ParsedRule& rule) {
    // Without '#', find() gives npos and the name is the whole word, so equal sizes below mean no
    // count. "DeleteFileW#3" gives "DeleteFileW" and 3; "DeleteFileW#" has an empty number and is
    // refused.
    std::string_view name = word.substr(0, word.find('#'));
    if (!CallNamed(ToUtf16(name), rule.call)) {
        return "unknown call " + Quoted(name);
    }
    if (name.size() < word.size()) {
        unsigned long nth = 0;
        // 0 is refused because Enter() takes it as every call; the upper bound keeps the cast from
        // wrapping, where 4294967297 would become 1.
        if (!ParseNumber(word.substr(name.size() + 1), nth) || nth == 0 || nth > 0xFFFFFFFFu) {
            return "the count after '#' must be a number from 1: " + Quoted(word);
        }
        rule.nth = static_cast<unsigned>(nth);
    }
    return {};
}

std::string ParseError(std::string_view word, DWORD& error) {
#define REMVEX_ERROR_NAME(name, code)                                                              \
    if (word == #name) {                                                                           \
        error = code;                                                                              \
        return {};                                                                                 \
    }
    REMVEX_ERROR_CODES(REMVEX_ERROR_NAME)
#undef REMVEX_ERROR_NAME
    unsigned long value = 0;
    if (!ParseNumber(word, value) || value > 0xFFFFFFFFu) {
        return "unknown error " + Quoted(word) + " (an ERROR_ name or a number)";
    }
    error = static_cast<DWORD>(value);
    return {};
}

std::string ParseRule(const std::vector<std::string_view>& words, ParsedRule& rule) {
    // words[0] exists because ParseRules() skips blank parts.
    if (words[0] != "fail" && words[0] != "pause" && words[0] != "mark") {
        return "a rule starts with \"fail\", \"pause\" or \"mark\", not " + Quoted(words[0]);
    }
    if (words.size() < 2) {
        return "no call after " + Quoted(words[0]);
    }
    if (std::string error = ParseCall(words[1], rule); !error.empty()) {
        return error;
    }
    if (words[0] == "fail") {
        rule.action = ParsedRule::kFail;
        if (words.size() != 3) {
            return "\"fail CALL[#N] ERROR\" takes one error";
        }
        if (std::string error = ParseError(words[2], rule.error); !error.empty()) {
            return error;
        }
        // Enter() returns 0 for a call that may go on, so such a rule would fail nothing.
        if (rule.error == 0) {
            return "failing with 0 is no failure";
        }
        return {};
    }
    rule.action = words[0] == "mark" ? ParsedRule::kMark : ParsedRule::kPause;
    for (std::size_t i = 2; i < words.size(); ++i) {
        std::string_view word = words[i];
        std::size_t equals = word.find('=');
        // A word without '=' becomes the key as a whole with an empty value, and is refused below.
        // A later '=' belongs to the path, and a repeated option replaces the earlier one.
        std::string_view key = word.substr(0, equals);
        std::string_view value = equals == std::string_view::npos ? "" : word.substr(equals + 1);
        std::string* target = key == "until-file"     ? &rule.untilFile
                              : key == "reached-file" ? &rule.reachedFile
                                                      : nullptr;
        if (target == nullptr) {
            return "unknown option " + Quoted(key) + " (until-file=, reached-file=)";
        }
        // WaitForFile() cuts the folder to watch at the last '/', which an absolute path is sure
        // to have.
        if (value.empty() || value[0] != '/') {
            return Quoted(key) + " needs an absolute path";
        }
        *target = std::string(value);
    }
    if (rule.action == ParsedRule::kMark) {
        if (rule.reachedFile.empty() || !rule.untilFile.empty()) {
            return "\"mark CALL[#N]\" takes reached-file=PATH only";
        }
    } else if (rule.untilFile.empty()) {
        return "\"pause\" needs until-file=PATH";
    }
    return {};
}

} // namespace

std::string ParseRules(std::string_view text, std::vector<ParsedRule>& out) {
    std::vector<ParsedRule> rules;
    std::size_t number = 0;
    for (std::string_view part : Split(text, ';')) {
        auto words = Words(part);
        if (words.empty()) {
            continue;
        }
        // Blank parts are not counted: in ";; fail X 5" the only rule is number 1.
        ++number;
        ParsedRule rule;
        if (std::string error = ParseRule(words, rule); !error.empty()) {
            return "rule " + std::to_string(number) + " (" +
                   Quoted(part.substr(part.find(words[0]))) + "): " + error;
        }
        rules.push_back(std::move(rule));
    }
    out.insert(out.end(), rules.begin(), rules.end());
    return {};
}

} // namespace remvex::platform::seam
