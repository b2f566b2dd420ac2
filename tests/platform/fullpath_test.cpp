/*
 * Tests how GetFullPathNameW cleans up drive-qualified paths in the text, and how the program's
 * own dialog resource is found and loaded. The path cases come from a fixed table and from names
 * of growing length, and they compare the result, its length and the pointer to the last part.
 */
#include "platform/win32/handles.h"
#include "platform/win32/paths.h"
#include "platform/win32/process.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

TEST(GetFullPathName, ResolvesDotsAndSeparatorsOfDriveQualifiedPaths) {
    // A null filePart means that the result ends in a backslash and so has no last part to point
    // at.
    struct Case {
        const char16_t* path;
        const char16_t* full; // null: refused
        const char16_t* filePart;
    };
    const Case cases[] = {
        {u"C:\\a\\.\\b\\\\..\\c", u"C:\\a\\c", u"c"},
        {u"C:/a/b/", u"C:\\a\\b\\", nullptr},
        {u"C:\\..\\..\\x", u"C:\\x", u"x"}, // never above the drive
        {u"C:\\", u"C:\\", nullptr},
        {u"Z:\\tmp\\.", u"Z:\\tmp", u"tmp"},
        // Already full ones come back as written.
        {u"C:\\a b\\c.d", u"C:\\a b\\c.d", u"c.d"},
        {u"C:\\a..\\.b\\", u"C:\\a..\\.b\\", nullptr},
        {u"C:\\a\\\\", u"C:\\a\\", nullptr},
        {u"C:\\a\\..", u"C:\\", nullptr},
        {u"a\\b", nullptr, nullptr},
        {u"C:a", nullptr, nullptr},
        {u"", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        WCHAR buffer[MAX_PATH] = {};
        // Starts as a non-null pointer, so a null seen later must have been written by the call.
        LPWSTR filePart = buffer;
        DWORD length = GetFullPathNameW(c.path, MAX_PATH, buffer, &filePart);
        if (c.full == nullptr) {
            EXPECT_EQ(length, 0u) << std::string(
                c.path, c.path + std::char_traits<char16_t>::length(c.path));
            continue;
        }
        EXPECT_EQ(std::u16string(buffer), c.full);
        EXPECT_EQ(length, std::char_traits<char16_t>::length(c.full));
        EXPECT_EQ(filePart ? std::u16string(filePart) : u"<none>",
                  c.filePart ? c.filePart : u"<none>");
    }
    // The same rules wherever the dots and separators fall in a longer path.
    for (size_t length = 1; length < 24; ++length) {
        const std::u16string name(length, u'n');
        const std::u16string at = u"C:\\" + name;
        const std::pair<std::u16string, std::u16string> longer[] = {
            {at + u"\\.\\x", at + u"\\x"},
            {at + u"\\\\x", at + u"\\x"},
            {at + u"/x", at + u"\\x"},
            {at + u"\\..\\x", u"C:\\x"},
            {at + u"\\.", at},
            {at + u"\\..", u"C:\\"},
            {at + u"\\.a\\a.\\...\\x", at + u"\\.a\\a.\\...\\x"},
            {at + u"\\" + name + u"\\", at + u"\\" + name + u"\\"},
        };
        for (const auto& [path, full] : longer) {
            WCHAR buffer[MAX_PATH] = {};
            EXPECT_EQ(GetFullPathNameW(path.c_str(), MAX_PATH, buffer, nullptr), full.size());
            EXPECT_EQ(std::u16string(buffer), full) << length;
        }
    }
    // Too small a buffer: the size needed, nothing written.
    WCHAR small[4] = {u'q', 0, 0, 0};
    // "C:\abc" has 6 characters and needs 7 with the terminating null. On success the returned
    // length leaves the null out.
    EXPECT_EQ(GetFullPathNameW(u"C:\\abc", 4, small, nullptr), 7u);
    EXPECT_EQ(small[0], u'q');
}

TEST(FindResource, TheOwnModulesDialogTemplate) {
    HMODULE self = GetModuleHandleW(nullptr);
    HRSRC dialog = FindResourceW(self, MAKEINTRESOURCEW(102), RT_DIALOG);
    ASSERT_NE(dialog, nullptr);
    // A null module means the program itself, so both lookups must give the same handle.
    EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(102), RT_DIALOG), dialog); // found once
    EXPECT_GT(SizeofResource(self, dialog), 24u);
    EXPECT_NE(LockResource(LoadResource(self, dialog)), nullptr);
    // An id without a resource gives null.
    EXPECT_EQ(FindResourceW(self, MAKEINTRESOURCEW(9999), RT_DIALOG), nullptr);
}

} // namespace
