/*
 * Turns the bytes of a dialog template into a DialogTemplate, or into nothing if they end too
 * soon. ParseDialogTemplate reads the header, then has ReadItem read the controls through the same
 * Reader, whose position moves on as fields are taken, so fields must be read in exactly the order
 * they are stored. Each read reports whether enough bytes were left, and the first failure gives
 * up the whole parse. Class names are brought to one spelling so that the dialog code can compare
 * them directly.
 */
#include "platform/gtk/dialog_template.h"
#include "platform/win32/utf.h"

namespace remvex::platform::gtk {

namespace {

constexpr DWORD kSetFont = 0x40; // DS_SETFONT (also part of DS_SHELLFONT)

class Reader {
public:
    explicit Reader(std::span<const BYTE> bytes) : bytes_(bytes) {}

    bool Word(WORD& out) {
        // AlignDword can move at_ past the end: with 5 bytes, 5 becomes 8. Testing for that first
        // keeps the unsigned subtraction from wrapping round to a huge count.
        if (at_ > bytes_.size() || bytes_.size() - at_ < 2) {
            return false;
        }
        out = static_cast<WORD>(bytes_[at_] | (bytes_[at_ + 1] << 8));
        at_ += 2;
        return true;
    }
    bool Dword(DWORD& out) {
        WORD low, high;
        if (!Word(low) || !Word(high)) {
            return false;
        }
        out = low | (static_cast<DWORD>(high) << 16);
        return true;
    }
    bool Short(short& out) {
        WORD value;
        if (!Word(value)) {
            return false;
        }
        out = static_cast<short>(value);
        return true;
    }
    bool Byte(BYTE& out) {
        if (at_ >= bytes_.size()) {
            return false;
        }
        out = bytes_[at_++];
        return true;
    }
    bool String(std::u16string& out) {
        out.clear();
        for (;;) {
            WORD ch;
            if (!Word(ch)) {
                return false;
            }
            if (ch == 0) {
                return true;
            }
            out += static_cast<char16_t>(ch);
        }
    }
    // sz_Or_Ord: nothing (0), an ordinal (0xFFFF then the value) or a string.
    bool NameOrOrdinal(std::u16string& name, WORD& ordinal, bool& isOrdinal) {
        WORD first;
        std::size_t start = at_;
        if (!Word(first)) {
            return false;
        }
        isOrdinal = first == 0xFFFF;
        name.clear();
        ordinal = 0;
        if (first == 0) {
            return true;
        }
        if (isOrdinal) {
            return Word(ordinal);
        }
        // The word just read is the string's first character, so the position goes back to take it
        // again. An ordinal, such as FF FF 80 00 for 0x80, has already returned above.
        at_ = start;
        return String(name);
    }
    bool Bytes(std::vector<BYTE>& out, std::size_t count) {
        if (at_ > bytes_.size() || bytes_.size() - at_ < count) {
            return false;
        }
        out.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                   bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + count));
        at_ += count;
        return true;
    }
    // Counts from the start of the span, which must therefore begin at the template itself. 5
    // becomes 8, and 8 stays 8.
    void AlignDword() { at_ = (at_ + 3) & ~std::size_t{3}; }

private:
    std::span<const BYTE> bytes_;
    std::size_t at_ = 0;
};

std::u16string PredefinedClass(WORD ordinal) {
    switch (ordinal) {
    case 0x80:
        return u"Button";
    case 0x81:
        return u"Edit";
    case 0x82:
        return u"Static";
    case 0x83:
        return u"ListBox";
    case 0x84:
        return u"ScrollBar";
    case 0x85:
        return u"ComboBox";
    default:
        // An ordinal outside the table keeps its number in decimal: 0x90 gives "#144".
        return u"#" + ToUtf16(std::to_string(ordinal));
    }
}

// Class names compare ignoring case; the predefined ones get their usual spelling.
std::u16string NormalClass(const std::u16string& name) {
    std::u16string folded = FoldCase(name);
    for (WORD ordinal = 0x80; ordinal <= 0x85; ++ordinal) {
        std::u16string known = PredefinedClass(ordinal);
        if (FoldCase(known) == folded) {
            return known;
        }
    }
    return name;
}

bool ReadItem(Reader& r, bool extended, DialogItem& item) {
    r.AlignDword();
    WORD id16 = 0;
    // The two formats store the style pair in opposite order, and the extended one puts a help id
    // first.
    if (extended) {
        if (!r.Dword(item.helpId) || !r.Dword(item.exStyle) || !r.Dword(item.style)) {
            return false;
        }
    } else if (!r.Dword(item.style) || !r.Dword(item.exStyle)) {
        return false;
    }
    if (!r.Short(item.x) || !r.Short(item.y) || !r.Short(item.cx) || !r.Short(item.cy)) {
        return false;
    }
    if (extended) {
        if (!r.Dword(item.id)) {
            return false;
        }
    } else {
        if (!r.Word(id16)) {
            return false;
        }
        item.id = id16;
    }
    std::u16string name;
    WORD ordinal;
    bool isOrdinal;
    if (!r.NameOrOrdinal(name, ordinal, isOrdinal)) {
        return false;
    }
    item.className = isOrdinal ? PredefinedClass(ordinal) : NormalClass(name);
    // An ordinal here leaves the text empty, and its number is dropped.
    if (!r.NameOrOrdinal(item.text, ordinal, isOrdinal)) {
        return false;
    }
    WORD extra;
    return r.Word(extra) && r.Bytes(item.creationData, extra);
}

} // namespace

std::optional<DialogTemplate> ParseDialogTemplate(std::span<const BYTE> bytes) {
    Reader r(bytes);
    DialogTemplate t;
    WORD version, signature;
    if (!r.Word(version) || !r.Word(signature)) {
        return std::nullopt;
    }
    // In a plain template these four bytes are the style, so one would be taken for extended only
    // if its style were 0xFFFF0001.
    t.extended = version == 1 && signature == 0xFFFF;
    WORD count;
    if (t.extended) {
        if (!r.Dword(t.helpId) || !r.Dword(t.exStyle) || !r.Dword(t.style)) {
            return std::nullopt;
        }
    } else {
        r = Reader(bytes); // a plain template starts with its style
        if (!r.Dword(t.style) || !r.Dword(t.exStyle)) {
            return std::nullopt;
        }
    }
    if (!r.Word(count) || !r.Short(t.x) || !r.Short(t.y) || !r.Short(t.cx) || !r.Short(t.cy)) {
        return std::nullopt;
    }
    // Shared by both reads below: menu and class ordinals are read past but not kept, leaving the
    // names empty.
    WORD ordinal;
    bool isOrdinal;
    if (!r.NameOrOrdinal(t.menu, ordinal, isOrdinal) ||
        !r.NameOrOrdinal(t.className, ordinal, isOrdinal) || !r.String(t.title)) {
        return std::nullopt;
    }
    if ((t.style & kSetFont) != 0) {
        t.hasFont = true;
        if (!r.Word(t.pointSize)) {
            return std::nullopt;
        }
        // A plain template holds just size and face, so weight stays 0, which LoadFont treats as
        // normal because it is below 600.
        if (t.extended) {
            BYTE italic;
            if (!r.Word(t.weight) || !r.Byte(italic) || !r.Byte(t.charset)) {
                return std::nullopt;
            }
            t.italic = italic != 0;
        }
        if (!r.String(t.face)) {
            return std::nullopt;
        }
    }
    // One unreadable item refuses the whole template; bytes after the last item are ignored.
    for (WORD i = 0; i < count; ++i) {
        DialogItem item;
        if (!ReadItem(r, t.extended, item)) {
            return std::nullopt;
        }
        t.items.push_back(std::move(item));
    }
    return t;
}

} // namespace remvex::platform::gtk
