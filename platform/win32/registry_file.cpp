// Reading and writing regedit's .reg files. Import parses the whole file before
// anything is applied, and is strict where a cut-off file could still look
// well-formed: two digits per hex byte, no trailing comma, eight digits after
// dword:, and a line break after the last line.
#include "platform/win32/registry_file.h"

#include "platform/win32/utf.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace remvex::platform::registry {

namespace {

// Both headers are compared exactly, case included, once blanks around the line are trimmed.
// Export writes the version 5 one.
constexpr std::u16string_view kVersion5 = u"Windows Registry Editor Version 5.00";
constexpr std::u16string_view kVersion4 = u"REGEDIT4";
// regedit wraps hex data once a line has reached this many characters.
constexpr size_t kWrapColumn = 77;

// Line breaks are not blanks here; SplitLines has removed them before lines are trimmed.
bool IsSpace(char16_t c) {
    return c == u' ' || c == u'\t';
}

std::u16string_view TrimLeft(std::u16string_view s) {
    while (!s.empty() && IsSpace(s.front())) {
        s.remove_prefix(1);
    }
    return s;
}

// Moves the ends of the view and copies nothing, so the result still points into the caller's
// text.
std::u16string_view Trim(std::u16string_view s) {
    s = TrimLeft(s);
    while (!s.empty() && IsSpace(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// Gives -1 for anything but a hex digit, as 0 is a valid digit.
int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

// 1 to `maxDigits` hex digits, nothing else.
bool ParseHex(std::u16string_view digits, size_t maxDigits, std::uint32_t& value) {
    // Callers pass at most 8 for maxDigits, since 8 digits of 4 bits fill the 32-bit value. "1f"
    // gives 1, then 1 * 16 + 15 = 31. After a failure `value` may hold the digits read so far.
    if (digits.empty() || digits.size() > maxDigits) {
        return false;
    }
    value = 0;
    for (char16_t c : digits) {
        int d = HexDigit(c);
        if (d < 0) {
            return false;
        }
        value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    return true;
}

// Only the text is folded, so `prefix` must already be in folded form, as the lower-case "dword:"
// and "hex" are.
bool StartsWithIgnoringCase(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && FoldCase(text.substr(0, prefix.size())) == prefix;
}

int LineOf(std::u16string_view text, size_t pos) {
    int line = 1;
    for (size_t i = 0; i < pos && i < text.size(); ++i) {
        line += text[i] == u'\n';
    }
    return line;
}

// A short, printable excerpt of file text for messages.
std::string Excerpt(std::u16string_view text) {
    constexpr size_t kMax = 60;
    return text.size() > kMax ? ToUtf8(text.substr(0, kMax)) + "..." : ToUtf8(text);
}

// Low byte first, the form in which registry strings are stored: 'A' (0x0041) becomes 41 00.
void AppendUtf16Le(std::vector<BYTE>& out, std::u16string_view text) {
    for (char16_t c : text) {
        out.push_back(static_cast<BYTE>(c & 0xff));
        out.push_back(static_cast<BYTE>(c >> 8));
    }
}

// Returns false so that a caller can record the error and leave in one statement.
bool Fail(RegFileError& error, int line, std::string message) {
    error = {line, std::move(message)};
    return false;
}

// A code page that iconv does not offer is kept apart from bad bytes, because CodePageProblem
// words the two differently.
enum class Ansi { Ok, Invalid, UnknownCodePage };

// Bytes in an ANSI code page as UTF-16; Invalid for any byte sequence the code
// page does not define (never a replacement character).
Ansi DecodeAnsi(unsigned codePage, std::string_view bytes, std::u16string& text) {
    text.clear();
    // Windows numbers UTF-8 as code page 65001; other pages go by names such as CP1252.
    std::string name = codePage == 65001 ? "UTF-8" : "CP" + std::to_string(codePage);
    iconv_t cd = iconv_open("UTF-16LE", name.c_str());
    // iconv_open reports failure with this value and not with null, so a null check would miss it.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return Ansi::UnknownCodePage;
    }
    // Closes the converter on each of the returns below.
    std::unique_ptr<void, int (*)(iconv_t)> closer(cd, iconv_close);
    std::string in(bytes);
    // Four bytes for each input byte leave room for a whole surrogate pair, so a single iconv call
    // is enough and no loop for a full buffer is needed.
    std::string out(in.size() * 4 + 4, '\0');
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    // iconv stops with -1 both at an invalid sequence and at one cut off by the end of the input.
    // Input left over counts as invalid too.
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft) {
        return Ansi::Invalid;
    }
    size_t produced = out.size() - outLeft;
    // For "AB" the buffer has 12 bytes and 8 stay free, so 4 were produced, which makes 2
    // characters.
    text.resize(produced / 2);
    for (size_t i = 0; i < text.size(); ++i) {
        // The casts keep bytes of 0x80 and above from being sign-extended where char is signed;
        // 0xE9 would otherwise fill the upper byte with ones.
        text[i] = static_cast<char16_t>(static_cast<unsigned char>(out[2 * i]) |
                                        (static_cast<unsigned char>(out[2 * i + 1]) << 8));
    }
    return Ansi::Ok;
}

std::string CodePageProblem(unsigned codePage, Ansi result) {
    return result == Ansi::UnknownCodePage
               ? "the machine's ANSI code page " + std::to_string(codePage) + " is not known here"
               : "bytes that are not valid text in the machine's ANSI code page " +
                     std::to_string(codePage);
}

// A REGEDIT4 file, line by line, so that an error can name its line.
bool DecodeAnsiFile(std::string_view bytes, unsigned codePage, std::u16string& text,
                    RegFileError& error) {
    text.clear();
    int line = 1;
    for (size_t start = 0;; ++line) {
        // The bytes are split before decoding, since after a failure there would be no text in
        // which to count lines. The last piece, which has no line feed, ends the loop.
        size_t end = bytes.find('\n', start);
        std::string_view piece = bytes.substr(start, end == bytes.npos ? end : end - start);
        std::u16string decoded;
        Ansi result = DecodeAnsi(codePage, piece, decoded);
        if (result != Ansi::Ok) {
            return Fail(error, line, CodePageProblem(codePage, result));
        }
        text += decoded;
        if (end == bytes.npos) {
            return true;
        }
        text += u'\n';
        start = end + 1;
    }
}

// Where half of a surrogate pair stands on its own, or npos.
size_t FindLoneSurrogate(std::u16string_view text) {
    // A high half (D800 to DBFF) directly followed by a low half (DC00 to DFFF) is skipped as a
    // pair; another unit in that range stands alone. D83D DE00 passes, while DE00 D83D is reported
    // at index 0.
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            return i;
        }
    }
    return text.npos;
}

// Chooses the encoding by the first bytes: REGEDIT4 means the ANSI code page, a byte order mark
// UTF-16LE or UTF-8, and anything else is taken as UTF-8. A REGEDIT4 header behind a byte order
// mark is therefore decoded as Unicode, yet Parser still treats the file as version 4.
bool Decode(std::string_view bytes, unsigned codePage, std::u16string& text, RegFileError& error) {
    if (bytes.starts_with("REGEDIT4")) {
        if (!DecodeAnsiFile(bytes, codePage, text, error)) {
            return false;
        }
    } else if (bytes.starts_with("\xFF\xFE")) {
        std::string_view body = bytes.substr(2);
        text.resize(body.size() / 2);
        for (size_t i = 0; i < text.size(); ++i) {
            text[i] = static_cast<char16_t>(static_cast<unsigned char>(body[2 * i]) |
                                            (static_cast<unsigned char>(body[2 * i + 1]) << 8));
        }
        // Checked after the whole characters are decoded, so that the error can name the file's
        // last line.
        if (body.size() % 2) {
            return Fail(error, LineOf(text, text.size()),
                        "the file ends in the middle of a UTF-16 character (truncated?)");
        }
        if (size_t lone = FindLoneSurrogate(text); lone != text.npos) {
            return Fail(error, LineOf(text, lone), "invalid UTF-16 text (an unpaired surrogate)");
        }
    } else if (bytes.starts_with("\xFE\xFF")) {
        return Fail(error, 1, "UTF-16 big-endian text is not supported; save as UTF-16LE or UTF-8");
    } else {
        // The mark must go, or it would become part of the header line and the comparison would
        // fail.
        if (bytes.starts_with("\xEF\xBB\xBF")) {
            bytes.remove_prefix(3);
        }
        // Valid UTF-8 survives the round trip; anything else comes back changed.
        int line = 1;
        for (size_t start = 0;; ++line) {
            size_t end = bytes.find('\n', start);
            std::string_view piece = bytes.substr(start, end == bytes.npos ? end : end - start);
            if (ToUtf8(ToUtf16(piece)) != piece) {
                return Fail(error, line, "invalid UTF-8 text (is the file in another encoding?)");
            }
            if (end == bytes.npos) {
                break;
            }
            start = end + 1;
        }
        text = ToUtf16(bytes);
    }
    // UTF-16 text without its mark lands in the UTF-8 branch, where ASCII letters with zero bytes
    // between them are valid UTF-8. The NULs give it away.
    if (size_t nul = text.find(u'\0'); nul != text.npos) {
        return Fail(error, LineOf(text, nul),
                    "a NUL character in the text (UTF-16 without its byte order mark?)");
    }
    return true;
}

// Turns lines into steps while remembering the key that the last [KEY] line named. The lines are
// views, so the decoded text must outlive the parser, but the steps own copies of their strings.
// The first error stops the parse and leaves the earlier steps in the caller's vector, so they
// must not be applied unless Run returns true.
class Parser {
public:
    Parser(std::vector<std::u16string_view> lines, unsigned codePage,
           std::vector<RegFileStep>& steps, RegFileError& error)
        : lines_(std::move(lines)), codePage_(codePage), steps_(steps), error_(error) {}

    bool Run() {
        std::u16string_view header = lines_.empty() ? u"" : Trim(lines_[0]);
        if (header == kVersion4) {
            version4_ = true;
        } else if (header != kVersion5) {
            return Fail(header.empty() ? "the file is empty or has no header line"
                                       : "not a registry file: the first line must be \"" +
                                             ToUtf8(kVersion5) + "\" (or REGEDIT4)");
        }
        // The position is a member because HexBytes moves it over continuation lines; the loop
        // then goes on after them. Step and Fail take their line numbers from it.
        for (index_ = 1; index_ < lines_.size(); ++index_) {
            std::u16string_view line = Trim(lines_[index_]);
            if (line.empty() || line[0] == u';') {
                continue;
            }
            bool ok = false;
            if (line[0] == u'[') {
                ok = Section(line);
            } else if (line[0] == u'"' || line[0] == u'@') {
                ok = ValueLine(line);
            } else {
                ok = Fail("unexpected text \"" + Excerpt(line) +
                          "\": expected [KEY], \"name\"=data or @=data");
            }
            if (!ok) {
                return false;
            }
        }
        // The split leaves an empty last piece when the text ends with a line break.
        index_ = lines_.size() - 1;
        // Without this check a file cut in the middle of a quoted name or key could pass whenever
        // the remainder happened to be well-formed. A last piece of blanks alone is accepted.
        if (!Trim(lines_.back()).empty()) {
            return Fail("the last line has no line break (is the file cut off?)");
        }
        return true;
    }

private:
    // Turns the index, which counts from 0, into a line number that counts from 1.
    bool Fail(std::string message) {
        return registry::Fail(error_, static_cast<int>(index_) + 1, std::move(message));
    }

    // Takes a snapshot of the current key and line. It must be made before the data is parsed,
    // because long hex data moves the line on.
    RegFileStep Step(RegFileStep::Kind kind) {
        RegFileStep step;
        step.kind = kind;
        step.line = static_cast<int>(index_) + 1;
        step.root = root_;
        step.path = path_;
        return step;
    }

    bool Section(std::u16string_view line) {
        if (line.back() != u']' || line.size() < 2) {
            return Fail("a key line must end with ]");
        }
        // Only the outer brackets are dropped, so a ] inside the key name stays part of it.
        std::u16string_view inner = line.substr(1, line.size() - 2);
        bool remove = !inner.empty() && inner[0] == u'-';
        if (remove) {
            inner.remove_prefix(1);
        }
        // For [-HKEY_CURRENT_USER\Software\App] the root is HKEY_CURRENT_USER and the path
        // Software\App. Without a backslash the whole text is the root name and the path stays
        // empty.
        size_t slash = inner.find(u'\\');
        std::u16string_view rootName = inner.substr(0, slash);
        if (!ParseRoot(rootName, root_)) {
            return Fail("unknown root key \"" + Excerpt(rootName) +
                        "\" (HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, "
                        "HKEY_USERS or HKEY_CURRENT_CONFIG)");
        }
        path_.clear();
        if (slash != inner.npos) {
            path_ = inner.substr(slash + 1);
            std::vector<std::u16string_view> names;
            // The split is made just for its checks, and the names are dropped. An empty path at
            // this point means a backslash right after the root, which is refused rather than read
            // as the root itself.
            if (path_.empty() || SplitKeyPath(path_, names)) {
                return Fail("invalid key path \"" + Excerpt(inner) +
                            "\" (an empty name, a name over 255 characters, or too deep)");
            }
        }
        if (remove && path_.empty()) {
            return Fail("a root key cannot be deleted");
        }
        haveKey_ = true;
        deleting_ = remove;
        steps_.push_back(
            Step(remove ? RegFileStep::Kind::DeleteKey : RegFileStep::Kind::CreateKey));
        return true;
    }

    // Run calls this with a line that starts with a quote or @, so the first character may be read
    // without a check.
    bool ValueLine(std::u16string_view rest) {
        // root_ starts out as HKEY_LOCAL_MACHINE, so without this check a stray value would be
        // written there.
        if (!haveKey_) {
            return Fail("a value before the first [KEY] line");
        }
        if (deleting_) {
            return Fail("a value under a key that is being deleted ([-KEY])");
        }
        RegFileStep step = Step(RegFileStep::Kind::SetValue);
        // @ leaves the name empty, which is how the default value is stored; an empty quoted name
        // has the same effect.
        if (rest[0] == u'@') {
            rest.remove_prefix(1);
        } else if (!Quoted(rest, step.name)) {
            return false;
        }
        // Measured after the escapes are resolved, as the length applies to the stored name.
        if (step.name.size() > kMaxValueNameLength) {
            return Fail("a value name over 16383 characters");
        }
        rest = TrimLeft(rest);
        if (rest.empty() || rest[0] != u'=') {
            return Fail("expected = after the value name");
        }
        // Fills in type and data, or turns the step into a DeleteValue.
        if (!Data(TrimLeft(rest.substr(1)), step)) {
            return false;
        }
        steps_.push_back(std::move(step));
        return true;
    }

    // A "..." string at the start of `rest`, with \\ and \" escapes; `rest` moves past it.
    bool Quoted(std::u16string_view& rest, std::u16string& out) {
        out.clear();
        // Starts behind the opening quote. From "a\\b"=1 it takes a\b and leaves =1 in `rest`; on
        // failure `rest` is left as it was.
        for (size_t i = 1; i < rest.size(); ++i) {
            char16_t c = rest[i];
            if (c == u'"') {
                rest.remove_prefix(i + 1);
                return true;
            }
            if (c == u'\\') {
                if (i + 1 == rest.size() || (rest[i + 1] != u'\\' && rest[i + 1] != u'"')) {
                    return Fail("an unknown escape in a string (write \\\\ for a backslash)");
                }
                // Stepping over the escaped character here keeps an escaped quote from closing the
                // string.
                c = rest[++i];
            }
            out += c;
        }
        return Fail("a string without its closing quote");
    }

    // Tries the forms in turn: a lone -, a quoted string, dword: and then hex. HexBytes may move
    // index_ to the last line that the value covers.
    bool Data(std::u16string_view rest, RegFileStep& step) {
        if (Trim(rest) == u"-") {
            step.kind = RegFileStep::Kind::DeleteValue;
            return true;
        }
        if (!rest.empty() && rest[0] == u'"') {
            std::u16string text;
            if (!Quoted(rest, text)) {
                return false;
            }
            if (!Trim(rest).empty()) {
                return Fail("unexpected text after the closing quote");
            }
            step.type = REG_SZ;
            AppendUtf16Le(step.data, text);
            // Adds the terminator that the text form leaves out: "Hi" is stored as 48 00 69 00 00
            // 00. The length of 1 is given because a view made from the literal alone would stop
            // at the NUL and be empty.
            AppendUtf16Le(step.data, std::u16string_view(u"\0", 1));
            return true;
        }
        if (StartsWithIgnoringCase(rest, u"dword:")) {
            std::u16string_view digits = Trim(rest.substr(6));
            std::uint32_t value = 0;
            // ParseHex would also take fewer digits, so a cut-off dword:0000001 would quietly read
            // as 1 without the length check.
            if (digits.size() != 8 || !ParseHex(digits, 8, value)) {
                return Fail("dword: needs exactly 8 hex digits");
            }
            step.type = REG_DWORD;
            // Stored low byte first: 00000102 becomes 02 01 00 00.
            for (int i = 0; i < 4; ++i) {
                step.data.push_back(static_cast<BYTE>(value >> (8 * i)));
            }
            return true;
        }
        if (StartsWithIgnoringCase(rest, u"hex")) {
            rest.remove_prefix(3);
            // Plain hex: is binary data; a number in parentheses replaces the type. That number is
            // hexadecimal, so hex(7) is REG_MULTI_SZ and hex(b) is type 11, REG_QWORD.
            step.type = REG_BINARY;
            if (!rest.empty() && rest[0] == u'(') {
                size_t close = rest.find(u')');
                if (close == rest.npos || !ParseHex(rest.substr(1, close - 1), 8, step.type)) {
                    return Fail("hex(N): needs a type number of 1 to 8 hex digits");
                }
                rest.remove_prefix(close + 1);
            }
            if (rest.empty() || rest[0] != u':') {
                return Fail("expected : after hex");
            }
            // Kept because HexBytes moves index_; an error found in the decoded bytes is then
            // reported at the line where the value begins.
            size_t valueLine = index_;
            if (!HexBytes(rest.substr(1), step.data)) {
                return false;
            }
            // Version 4 files hold text types as strings in the ANSI code page.
            if (version4_ &&
                (step.type == REG_SZ || step.type == REG_EXPAND_SZ || step.type == REG_MULTI_SZ)) {
                std::u16string text;
                Ansi result =
                    DecodeAnsi(codePage_,
                               std::string_view(reinterpret_cast<const char*>(step.data.data()),
                                                step.data.size()),
                               text);
                if (result != Ansi::Ok) {
                    index_ = valueLine;
                    return Fail("the hex(" + std::to_string(step.type) + ") data holds " +
                                CodePageProblem(codePage_, result));
                }
                // Replaces the ANSI bytes with UTF-16LE, so later steps need not know the file's
                // version. With hex(2):41,00 the data becomes 41 00 00 00.
                step.data.clear();
                AppendUtf16Le(step.data, text);
            }
            return true;
        }
        return Fail("unknown value data \"" + Excerpt(rest) +
                    "\" (expected \"text\", dword:, hex:, hex(N): or -)");
    }

    // Comma-separated two-digit bytes; a line ending in a backslash goes on
    // with the next line.
    bool HexBytes(std::u16string_view first, std::vector<BYTE>& out) {
        // The lines are joined before they are split at commas, so the parsing below does not care
        // where they were wrapped.
        std::u16string all;
        std::u16string_view piece = Trim(first);
        while (!piece.empty() && piece.back() == u'\\') {
            piece.remove_suffix(1);
            all += piece;
            // The split's last piece is what follows the final line break.
            bool atEnd = index_ + 1 >= lines_.size() ||
                         (index_ + 2 == lines_.size() && Trim(lines_.back()).empty());
            if (atEnd) {
                return Fail("the file ends inside the data of a value (is it cut off?)");
            }
            // Moves the parser's own position, so Run does not read the continuation again as a
            // line of its own.
            piece = Trim(lines_[++index_]);
        }
        all += piece;
        std::u16string_view list = all;
        // An empty list skips the loop, so hex: with nothing behind it is a value of zero bytes.
        while (!list.empty()) {
            size_t comma = list.find(u',');
            std::u16string_view item = Trim(list.substr(0, comma));
            std::uint32_t value = 0;
            // One digit is refused because it may be half of a byte that was cut off.
            if (item.size() != 2 || !ParseHex(item, 2, value)) {
                return Fail(item.empty() ? "incomplete hex data (a missing byte after a comma)"
                                         : "bad hex byte \"" + Excerpt(item) + "\"");
            }
            out.push_back(static_cast<BYTE>(value));
            if (comma == list.npos) {
                break;
            }
            list.remove_prefix(comma + 1);
            // A trailing comma such as 01, announces another byte, so the data is taken as
            // incomplete rather than as one byte.
            if (list.empty()) {
                return Fail("incomplete hex data (a missing byte after a comma)");
            }
        }
        return true;
    }

    std::vector<std::u16string_view> lines_;
    unsigned codePage_;
    std::vector<RegFileStep>& steps_;
    RegFileError& error_;
    size_t index_ = 0;
    bool version4_ = false;
    bool haveKey_ = false;
    // Set while the current section is a [-KEY] one, under which values are refused.
    bool deleting_ = false;
    // Root and path of the current section, copied into each step; valid once haveKey_ is set.
    Root root_ = Root::LocalMachine;
    std::u16string path_;
};

// The piece after the last line feed is kept even when empty, so "a\r\n" gives "a" and "". Run
// relies on this to see whether the last line was ended, and on there being at least one piece. A
// carriage return is dropped only at the end of a piece.
std::vector<std::u16string_view> SplitLines(std::u16string_view text) {
    std::vector<std::u16string_view> lines;
    for (size_t start = 0;;) {
        size_t end = text.find(u'\n', start);
        std::u16string_view line = text.substr(start, end == text.npos ? end : end - start);
        if (!line.empty() && line.back() == u'\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == text.npos) {
            return lines;
        }
        start = end + 1;
    }
}

// Export.

constexpr char16_t kHexDigits[] = u"0123456789abcdef";

void AppendHexNumber(std::u16string& out, std::uint32_t value, int minDigits) {
    std::u16string digits;
    // Digits come out lowest first and are put in front. The loop runs at least once, so 0 still
    // gives "0"; 10 with two digits gives "0a".
    do {
        digits.insert(digits.begin(), kHexDigits[value & 0xf]);
        value >>= 4;
    } while (value || static_cast<int>(digits.size()) < minDigits);
    out += digits;
}

// The counterpart of Parser::Quoted, which accepts just these two escapes.
void AppendEscaped(std::u16string& out, std::u16string_view text) {
    for (char16_t c : text) {
        if (c == u'\\' || c == u'"') {
            out += u'\\';
        }
        out += c;
    }
}

// The parser reads a quoted string within a single line, so text with a line break cannot be
// written in quotes.
bool HasLineBreak(std::u16string_view text) {
    return text.find_first_of(u"\r\n") != text.npos;
}

// A name a .reg file cannot hold so that it reads back the same.
bool IsUnwritableName(std::u16string_view text) {
    return HasLineBreak(text) || FindLoneSurrogate(text) != text.npos;
}

// REG_SZ data that reads back identical from "text": exactly one terminator,
// at the end, no line break and no lone surrogate. Anything else is written as hex(1).
bool AsPlainString(const std::vector<BYTE>& data, std::u16string& text) {
    // The last two bytes must both be zero, which makes the last character the terminator. Empty
    // data and an odd number of bytes fail here and keep their exact bytes in hex form.
    if (data.size() < 2 || data.size() % 2 || data[data.size() - 2] || data.back()) {
        return false;
    }
    text.clear();
    // The bound leaves out the terminator: for the 6 bytes of "Hi" i takes the values 0 and 2.
    for (size_t i = 0; i + 2 < data.size(); i += 2) {
        text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    }
    return text.find(u'\0') == text.npos && !HasLineBreak(text) &&
           FindLoneSurrogate(text) == text.npos;
}

// Picks the most readable form that reads back as the same type and bytes, and falls back to hex.
// The caller must have refused names with line breaks or lone surrogates, as escaping cannot save
// them.
std::u16string ValueLine(const Value& value) {
    std::u16string line;
    if (value.name.empty()) {
        line = u"@=";
    } else {
        line = u"\"";
        AppendEscaped(line, value.name);
        line += u"\"=";
    }
    std::u16string text;
    if (value.type == REG_SZ && AsPlainString(value.data, text)) {
        line += u'"';
        AppendEscaped(line, text);
        line += u'"';
        return line;
    }
    // A REG_DWORD of another length does not fit the dword: form and is written as hex(4): below.
    if (value.type == REG_DWORD && value.data.size() == 4) {
        std::uint32_t dword = 0;
        // The highest byte is taken first, so 02 01 00 00 gives 00000102.
        for (int i = 3; i >= 0; --i) {
            dword = (dword << 8) | value.data[i];
        }
        line += u"dword:";
        AppendHexNumber(line, dword, 8);
        return line;
    }
    if (value.type == REG_BINARY) {
        line += u"hex:";
    } else {
        line += u"hex(";
        AppendHexNumber(line, value.type, 1);
        line += u"):";
    }
    // Where the current line of the file begins within `line`, so that the width is measured per
    // line and not over the whole value.
    size_t lineStart = 0;
    for (size_t i = 0; i < value.data.size(); ++i) {
        AppendHexNumber(line, value.data[i], 2);
        if (i + 1 < value.data.size()) {
            line += u',';
            // A line is broken only after a comma, when more bytes follow. After "a"=hex: (8
            // characters) 23 bytes of 3 characters reach 77 and the line breaks; a continued line
            // starts with 2 blanks and takes 25 bytes.
            if (line.size() - lineStart >= kWrapColumn) {
                line += u"\\\r\n  ";
                // The two blanks of the indent count towards the new line's width.
                lineStart = line.size() - 2;
            }
        }
    }
    return line;
}

} // namespace

LSTATUS ReadAnsiCodePage(Database& db, unsigned& codePage) {
    // Set first, so the default stands when the registry names no code page and also when an error
    // is returned.
    codePage = kDefaultAnsiCodePage;
    KeyId key = 0;
    LSTATUS rc =
        OpenPath(db, kLocalMachine, u"SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", key);
    Value value;
    if (rc == ERROR_SUCCESS) {
        rc = db.GetValue(key, u"ACP", value);
    }
    // Covers both a missing key and a missing ACP value. A value that is there but malformed is an
    // error instead, so that text is not decoded with a guessed page.
    if (rc == ERROR_FILE_NOT_FOUND) {
        return ERROR_SUCCESS;
    }
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    std::u16string text;
    for (size_t i = 0; i + 1 < value.data.size(); i += 2) {
        text += static_cast<char16_t>(value.data[i] | (value.data[i + 1] << 8));
    }
    // Drops the terminator and whatever follows it, which would otherwise fail the digit check.
    text = std::u16string(UntilNul(text));
    unsigned number = 0;
    // At most 5 digits keep the number to 99999, so the sum below cannot overflow.
    if ((value.type != REG_SZ && value.type != REG_EXPAND_SZ) || text.empty() || text.size() > 5) {
        return ERROR_INVALID_DATA;
    }
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') {
            return ERROR_INVALID_DATA;
        }
        // "1252" builds up as 1, 12, 125, 1252.
        number = number * 10 + (c - u'0');
    }
    if (number == 0) {
        return ERROR_INVALID_DATA;
    }
    codePage = number;
    return ERROR_SUCCESS;
}

// Works on the bytes alone and touches no database; ApplyRegFile carries the steps out. `codePage`
// matters just for REGEDIT4 files. The steps are complete only when the result is true.
bool ParseRegFile(std::string_view bytes, unsigned codePage, std::vector<RegFileStep>& steps,
                  RegFileError& error) {
    steps.clear();
    std::u16string text;
    if (!Decode(bytes, codePage, text, error)) {
        return false;
    }
    // The parser's lines are views into `text`, so it must finish before this function returns.
    return Parser(SplitLines(text), codePage, steps, error).Run();
}

LSTATUS ApplyRegFile(Database& db, const std::vector<RegFileStep>& steps, int& failedLine) {
    failedLine = 0;
    return db.Write([&]() -> LSTATUS {
        // The steps run in file order, so a [-KEY] line followed by [KEY] first removes the old
        // tree and then makes an empty key. Keys are looked up by path in each step, as an earlier
        // step may have deleted or remade them.
        for (const RegFileStep& step : steps) {
            ViewKey key;
            bool created = false;
            LSTATUS rc = ERROR_SUCCESS;
            switch (step.kind) {
            case RegFileStep::Kind::CreateKey:
                // A key that exists already is fine; whether it was created is not looked at.
                rc = CreateView(db, step.root, step.path, key, created);
                break;
            case RegFileStep::Kind::SetValue:
                rc = CreateView(db, step.root, step.path, key, created);
                if (rc == ERROR_SUCCESS) {
                    rc = key.values ? db.SetValue(key.values, step.name, step.type, step.data)
                                    : ERROR_ACCESS_DENIED;
                }
                break;
            case RegFileStep::Kind::DeleteKey:
                rc = DeleteViewTree(db, step.root, step.path);
                break;
            case RegFileStep::Kind::DeleteValue:
                // Opened and not created, so deleting a value does not bring its key into being.
                rc = OpenView(db, step.root, step.path, key);
                if (rc == ERROR_SUCCESS) {
                    rc = key.values ? db.DeleteValue(key.values, step.name) : ERROR_FILE_NOT_FOUND;
                }
                break;
            }
            // Deleting what is not there is no error, as with regedit.
            if (rc == ERROR_FILE_NOT_FOUND && (step.kind == RegFileStep::Kind::DeleteKey ||
                                               step.kind == RegFileStep::Kind::DeleteValue)) {
                rc = ERROR_SUCCESS;
            }
            if (rc != ERROR_SUCCESS) {
                failedLine = step.line;
                return rc;
            }
        }
        return ERROR_SUCCESS;
    });
}

LSTATUS ExportRegFile(Database& db, Root root, std::u16string_view path, std::string& bytes,
                      std::u16string& problem) {
    std::u16string text(kVersion5);
    text += u"\r\n\r\n";
    // The whole tree is read in one transaction, so the file shows a single state of the registry.
    LSTATUS rc = db.Read([&]() -> LSTATUS {
        std::u16string spelling;
        ViewKey top;
        if (LSTATUS found = OpenView(db, root, path, top, &spelling)) {
            return found;
        }
        // An explicit stack: a deep tree must not exhaust the call stack.
        std::vector<std::u16string> pending{spelling};
        std::vector<Value> values;
        std::vector<std::u16string> subkeys;
        while (!pending.empty()) {
            std::u16string item = std::move(pending.back());
            pending.pop_back();
            std::u16string full = FullName(root, item);
            // An export that would read back differently is refused, and `problem` tells the
            // caller which name is to blame.
            if (IsUnwritableName(full)) {
                problem = full;
                return ERROR_INVALID_DATA;
            }
            ViewKey key;
            if (LSTATUS found = OpenView(db, root, item, key)) {
                return found;
            }
            text += u'[';
            text += full;
            text += u"]\r\n";
            if (LSTATUS listed = ViewValues(db, key, values)) {
                return listed;
            }
            // regedit writes the default value first.
            std::stable_partition(values.begin(), values.end(),
                                  [](const Value& value) { return value.name.empty(); });
            for (const Value& value : values) {
                if (IsUnwritableName(value.name)) {
                    problem = full + u"\\" + value.name;
                    return ERROR_INVALID_DATA;
                }
                text += ValueLine(value);
                text += u"\r\n";
            }
            // A blank line ends each key's section.
            text += u"\r\n";
            if (LSTATUS listed = ViewSubkeys(db, key, subkeys)) {
                return listed;
            }
            // Pushed in reverse because the stack gives back the last entry first. With subkeys A
            // and B, A is written with everything below it before B, in the order in which they
            // were listed.
            for (auto it = subkeys.rbegin(); it != subkeys.rend(); ++it) {
                pending.push_back(JoinPath(item, *it));
            }
        }
        return ERROR_SUCCESS;
    });
    // `bytes` has not been touched yet, so a failed export leaves the caller's buffer as it was.
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // The byte order mark by which Decode recognises UTF-16LE; the text follows with the low byte
    // of each character first.
    bytes.assign("\xFF\xFE");
    bytes.reserve(2 + text.size() * 2);
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xff);
        bytes += static_cast<char>(c >> 8);
    }
    return ERROR_SUCCESS;
}

} // namespace remvex::platform::registry
