/*
 * Exercises UTF-16 text handling: comparing, measuring and copying raw strings, the CString value
 * class, and the upcasing of single units in remvex::platform. The comparison and upcasing tests
 * walk tables of cases, so new behaviour is covered by adding a row, and the streamed index names
 * the row that failed. The CString tests make, copy and drop strings in a set order, because that
 * order decides which buffers are free for reuse and which are still held. They check the
 * terminator and the full contents as well as the length, so leftover text from an earlier owner
 * would show.
 */
#include "platform/afx/cstring.h"
#include "platform/win32/text.h"
#include "platform/win32/utf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>

#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

TEST(Text, CompareIgnoresCaseBeyondAscii) {
    struct Case {
        const char16_t* a;
        const char16_t* b;
        int expected;
    } cases[] = {
        {u"C:\\Program Files\\Ziradiv.exe", u"c:\\PROGRAM FILES\\ziradiv.EXE", 0},
        {u"Ä\u00e9Ж", u"ä\u00c9ж", 0},
        {u"abc", u"abd", -1},
        {u"abd", u"ABC", 1},
        {u"abc", u"abcd", -1},
        {u"", u"", 0},
        {nullptr, u"", 0},
        {nullptr, u"a", -1},
        {u"\xd801\xdc00", u"\xd801\xdc28", 0}, // a pair folds as one code point
        {u"\xd801\xdc00x", u"\xd801\xdc28", 1},
        {u"\xd801", u"\xd801\xdc28", -1}, // a lone surrogate is kept
        {u"\xd801"
         u"a",
         u"\xd801"
         u"A",
         0},
        {u"\uffff", u"\xd801\xdc28", 1}, // units compare, not code points
        {u"Ziradiv.exe", u"Ziradiv.ex", 1},
    };
    // Each pair is also compared the other way round and must give the negated result. The results
    // are matched exactly, so a comparison that returned, say, the difference of two units instead
    // of -1, 0 or 1 would fail.
    for (const auto& c : cases) {
        EXPECT_EQ(lstrcmpiW(c.a, c.b), c.expected) << "case " << &c - cases;
        EXPECT_EQ(lstrcmpiW(c.b, c.a), -c.expected) << "case " << &c - cases;
    }
    // The same after a long run that is the same to the letter, wherever the difference
    // falls against the blocks the run is compared in.
    for (size_t prefix = 0; prefix < 40; ++prefix) {
        std::u16string same(prefix, u'p');
        for (const auto& c : cases) {
            // A null pointer can't be appended to a std::u16string, so the null rows are covered
            // only by the loop above.
            if (c.a == nullptr) {
                continue;
            }
            EXPECT_EQ(lstrcmpiW((same + c.a).c_str(), (same + c.b).c_str()), c.expected)
                << "case " << &c - cases << " after " << prefix;
            EXPECT_EQ(lstrcmpiW((same + c.b).c_str(), (same + c.a).c_str()), -c.expected)
                << "case " << &c - cases << " after " << prefix;
        }
    }
}

// Lengths are counted several units at a time: a text of any length at any position
// counts to its first NUL unit (not a zero byte of another unit), and one that ends where
// readable memory ends is read no further.
TEST(Text, LengthsCountToTheFirstNulUnitAtEveryAlignment) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    void* map =
        ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    // The second page is made unreadable, so reading even one unit past the end of the first page
    // crashes the test.
    ASSERT_EQ(::mprotect(static_cast<char*>(map) + page, page, PROT_NONE), 0);
    auto* start = static_cast<char16_t*>(map);
    char16_t* end = start + page / sizeof(char16_t);
    // Units with a zero byte in them. In little-endian memory u'a' followed by U+0100 is 61 00 00
    // 01: two zero bytes side by side that belong to different units and must not end the count.
    const char16_t units[] = {u'a', u'\u0100', u'\uff00', u'\xd801'};
    for (size_t length = 0; length < 40; ++length) {
        SCOPED_TRACE(length);
        // Fills backwards from the unit before the terminator, so the text starts at end - 1 -
        // length and its NUL is the last readable unit. With length 3 the text takes end[-4] to
        // end[-2].
        for (size_t i = 0; i < length; ++i) {
            end[-2 - static_cast<long>(i)] = units[i % 4];
        }
        end[-1] = 0;
        EXPECT_EQ(remvex::platform::UnitLength(end - 1 - length), length);
        EXPECT_EQ(lstrlenW(end - 1 - length), static_cast<int>(length));
        // The mapping starts on a page boundary, so offsets 0 to 8 place the text at byte 0, 2, 4
        // and so on up to 16, which is each unit position within a 16-byte block.
        for (size_t offset = 0; offset < 9; ++offset) {
            // The filler removes terminators left by earlier rounds, so a count that misses the
            // new NUL gives a wrong length. The largest case puts its NUL at index 8 + 39 = 47,
            // inside the 64 filled units.
            std::fill(start, start + 64, u'x');
            for (size_t i = 0; i < length; ++i) {
                start[offset + i] = units[i % 4];
            }
            start[offset + length] = 0;
            EXPECT_EQ(remvex::platform::UnitLength(start + offset), length) << "at " << offset;
        }
    }
    ::munmap(map, 2 * page);
}

TEST(Text, CopyAndConcatenate) {
    // The joined text needs 13 units and a terminator, 14 of the 16 available. Neither call is
    // given the buffer size, so longer texts need a larger array here.
    WCHAR buffer[16] = {};
    lstrcpyW(buffer, u"C:\\Temp");
    lstrcatW(buffer, u"\\x.exe");
    EXPECT_EQ(std::u16string(buffer), u"C:\\Temp\\x.exe");
    EXPECT_EQ(lstrlenW(buffer), 13);
}

TEST(CStringTest, ValueSemanticsAndOperations) {
    CString path(u"C:\\Program Files\\Ziradiv\\Cleanout.exe");
    CString copy = path;
    copy += u"!";
    EXPECT_EQ(path, u"C:\\Program Files\\Ziradiv\\Cleanout.exe") << "copies do not share writes";
    EXPECT_EQ(path.ReverseFind(u'\\'), 24);
    // Adding one to the index keeps the separator: it is at 24, so the first 25 units are taken.
    EXPECT_EQ(path.Left(path.ReverseFind(u'\\') + 1), u"C:\\Program Files\\Ziradiv\\");
    EXPECT_EQ(CString(u"abc").ReverseFind(u'\\'), -1);
    EXPECT_EQ(CString(u"abc").Left(0).GetLength(), 0);
    // A count beyond the length gives the whole string.
    EXPECT_EQ(CString(u"abc").Left(10), u"abc");
    EXPECT_EQ(CString(u"a") + u"b" + CString(u"c"), u"abc");
    EXPECT_EQ(u"x" + CString(u"y"), u"xy");
    CString self(u"ab");
    self += self;
    EXPECT_EQ(self, u"abab");
    // The appended text lies inside the string's own buffer: from "abab" the pointer skips one
    // unit and reads "bab". An append that freed or overwrote the buffer before copying would lose
    // its source.
    self += self.GetString() + 1;
    EXPECT_EQ(self, u"ababbab");
    EXPECT_TRUE(CString().IsEmpty());
    EXPECT_EQ(std::u16string(static_cast<LPCWSTR>(CString())), u"");
}

// A thread reuses the buffer of the string it last let go of: a new string never shows
// the old text, and a buffer a copy still holds is never handed out again.
TEST(CStringTest, ReusedBuffersHoldOnlyTheirNewText) {
    for (int length : {50, 47, 60, 10, 200, 520, 521, 1}) {
        SCOPED_TRACE(length);
        CString kept(std::u16string(static_cast<size_t>(length), u'k').c_str());
        {
            CString dropped(std::u16string(static_cast<size_t>(length), u'a').c_str());
            CString copy = dropped;
        }
        // Three units shorter than the text just dropped: after 50 units of 'a' come 47 of 'b'. If
        // the old buffer is reused without a new terminator, the last 'a' units show up behind the
        // text.
        CString shorter(
            std::u16string(static_cast<size_t>(length > 3 ? length - 3 : 1), u'b').c_str());
        // Compares the position of the terminator with the stored length; the two must agree.
        EXPECT_EQ(lstrlenW(shorter), shorter.GetLength());
        EXPECT_EQ(std::u16string(shorter),
                  std::u16string(static_cast<size_t>(shorter.GetLength()), u'b'));
        EXPECT_EQ(std::u16string(kept), std::u16string(static_cast<size_t>(length), u'k'));
        CString held = shorter;
        // Gives up one of two holders. The buffer still belongs to held, so next must not be
        // written into it.
        shorter.Empty();
        CString next(u"next");
        EXPECT_EQ(std::u16string(held),
                  std::u16string(static_cast<size_t>(held.GetLength()), u'b'));
        EXPECT_EQ(next, u"next");
    }
}

// Several dropped buffers wait for reuse at once: each new string holds only its own text,
// whichever of them it gets, and one that is still shared is never handed out.
TEST(CStringTest, SeveralReusedBuffersHoldOnlyTheirNewText) {
    const int lengths[] = {90, 130, 60, 200, 95, 88};
    for (int round = 0; round < 3; ++round) {
        std::vector<CString> held;
        {
            std::vector<CString> dropped;
            for (int length : lengths) {
                dropped.emplace_back(std::u16string(static_cast<size_t>(length), u'x').c_str());
                // Keeps one of the six strings alive past the block, so its buffer must stay out
                // of reuse while the other five are released.
                if (length == 95) {
                    held.push_back(dropped.back());
                }
            }
        }
        std::vector<CString> made;
        for (int i = 0; i < 8; ++i) {
            // Shifts the lengths by round and by i, so requests rarely equal a dropped length. In
            // round 0 the first is 90 and the last, i = 7, is 130 - 7 = 123.
            int length = lengths[(i + round) % 6] - i;
            made.emplace_back(std::u16string(static_cast<size_t>(length), u'a' + i).c_str());
            made.back() += u'!';
        }
        // Checked only after all eight exist, each with its own letter, so two strings given the
        // same buffer would show here.
        for (int i = 0; i < 8; ++i) {
            int length = lengths[(i + round) % 6] - i;
            EXPECT_EQ(std::u16string(made[i]),
                      std::u16string(static_cast<size_t>(length), u'a' + i) + u'!');
        }
        EXPECT_EQ(std::u16string(held[0]), std::u16string(95, u'x'));
    }
}

TEST(CStringTest, FormatNumbers) {
    CString s;
    s.Format(u"%d.%d.%d.%d", 65535, 65535, 0, 35);
    EXPECT_EQ(s, u"65535.65535.0.35");
    // 4000000000 is above INT_MAX, so %u must not read it as signed. The padded forms differ too:
    // %05d fills with zeros on the left, %-3d with spaces on the right.
    s.Format(u"%d|%u|%x|%05d|%-3d|%s|%%", -7, 4000000000u, 255, 42, 1, u"ok");
    EXPECT_EQ(s, u"-7|4000000000|ff|00042|1  |ok|%");
}

// Each length modifier reads an argument of its own size, so what follows stays in step.
TEST(CStringTest, FormatLengthModifiersReadTheirOwnSize) {
    struct Case {
        std::u16string expected;
        // A callable per row, because the format arguments differ in type and number and can't be
        // stored as plain data.
        std::function<void(CString&)> format;
    };
    // The trailing %s or %d shows whether the argument before it was read at the right size. long
    // has 64 bits here: 5000000000 cut to 32 bits would print as 705032704.
    const Case cases[] = {
        {u"5000000000|x", [](CString& s) { s.Format(u"%ld|%s", 5000000000L, u"x"); }},
        {u"-5000000000|x", [](CString& s) { s.Format(u"%ld|%s", -5000000000L, u"x"); }},
        {u"18446744073709551615|x", [](CString& s) { s.Format(u"%lu|%s", ~0ul, u"x"); }},
        {u"12a05f200|x", [](CString& s) { s.Format(u"%lx|%s", 5000000000ul, u"x"); }},
        {u"-9223372036854775808", [](CString& s) { s.Format(u"%lld", LLONG_MIN); }},
        {u"7|-2", [](CString& s) { s.Format(u"%hd|%d", 7, -2); }},
    };
    for (const Case& c : cases) {
        CString s;
        c.format(s);
        EXPECT_EQ(std::u16string(static_cast<LPCWSTR>(s)), c.expected);
    }
}

TEST(CStringTest, CopiesAcrossThreads) {
    CString shared(u"shared text that is long enough");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Captures shared by reference, so the threads must be joined before it goes out of scope.
        // They only copy from it; the append must write to a buffer of local's own.
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                CString local = shared;
                local += u"x";
                ASSERT_EQ(local.GetLength(), shared.GetLength() + 1);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(shared, u"shared text that is long enough");
}

// Two strings count as the same when their upcased forms are equal. Only simple one-to-one
// mappings apply: u"k" becomes U+004B while the Kelvin sign, already a capital, stays U+212A, so
// they differ.
TEST(Text, UpcaseUnitsKeepsLookalikesApart) {
    using remvex::platform::UpcaseUnits;
    struct Case {
        const char16_t* a;
        const char16_t* b;
        bool same;
    } cases[] = {
        {u"Software\\Ziradiv", u"SOFTWARE\\ziradiv", true},
        {u"\u00e4\u0436\u03c9", u"\u00c4\u0416\u03a9", true},
        {u"k", u"\u212a", false},      // Kelvin sign
        {u"i", u"\u0130", false},      // capital I with dot
        {u"\u03c9", u"\u2126", false}, // Ohm sign
        {u"\u00df", u"SS", false},     // no multi-unit mappings
        {u"\xd83d\xde00", u"\xd83d\xde00", true},
        {u"a\u00e4Z\u0436", u"A\u00c4z\u0416", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UpcaseUnits(c.a) == UpcaseUnits(c.b), c.same) << "case " << &c - cases;
    }
}

TEST(Text, UpcaseUnitsMapsEveryUnitAsTheTableDoes) {
    using remvex::platform::UpcaseUnit;
    using remvex::platform::UpcaseUnits;
    std::u16string all;
    std::u16string expected;
    // The counter is wider than a unit because a char16_t would wrap from 0xFFFF to 0 and the loop
    // would not end.
    for (char32_t c = 0; c < 0x10000; ++c) {
        all += static_cast<char16_t>(c);
        expected += UpcaseUnit(static_cast<char16_t>(c));
    }
    // The string begins with a NUL unit and holds U+DBFF directly before U+DC00, so the result
    // matches only if the call goes by length and maps surrogates unit by unit.
    EXPECT_EQ(UpcaseUnits(all), expected);
    EXPECT_EQ(UpcaseUnits(u"Ziradiv.Uninstall"), u"ZIRADIV.UNINSTALL");
}
