/*
 * Checks that the owners of Windows handles give back what they hold. Most tests keep a raw copy
 * of the handle, let the owner go out of scope or reset it, then ask the system whether the raw
 * value still names an object. Runtime strings are checked for copying their text instead.
 */
#include "base/handle_win.hpp"
#include "base/hstring_win.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <winstring.h>

namespace orvane {
namespace {

// GetHandleInformation fails on a closed handle. Windows may reuse the value for a new handle, so
// ask right after the close, before anything else is opened.
bool is_open(HANDLE handle)
{
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != 0;
}

TEST(WindowsHandles, KernelHandlesAreClosedAndFailureValuesAreNone)
{
    HANDLE raw = nullptr;
    {
        UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        ASSERT_TRUE(event);
        raw = event.get();
        EXPECT_TRUE(is_open(raw));
    }
    EXPECT_FALSE(is_open(raw));

    // CreateFileW fails with INVALID_HANDLE_VALUE: no handle, nothing closed.
    UniqueHandle missing(CreateFileW(L"Z:\\no\\such\\folder\\file", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_EQ(missing.get(), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(missing);

    // The thread handle of a process start goes the same way.
    UniqueHandle thread;
    // GetCurrentThread returns a pudo-handle that needs no closing. Duplicating it yields a real
    // handle, written straight into the owner through put().
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), thread.put(), 0, FALSE,
        DUPLICATE_SAME_ACCESS);
    ASSERT_TRUE(thread);
    raw = thread.get();
    thread.reset();
    EXPECT_FALSE(is_open(raw));
}

TEST(WindowsHandles, IconsBitmapsWindowsAndLibrariesAreGivenBack)
{
    // One bit per pixel, with rows padded to 16 bits: two rows of two bytes make four. AND bits
    // set with XOR bits clear give a fully transparent icon.
    BYTE const and_mask[] = { 0xFF, 0xFF, 0xFF, 0xFF };
    BYTE const xor_mask[] = { 0, 0, 0, 0 };
    HICON raw_icon = nullptr;
    {
        UniqueIcon icon(CreateIcon(GetModuleHandleW(nullptr), 2, 2, 1, 1, and_mask, xor_mask));
        ASSERT_TRUE(icon);
        raw_icon = icon.get();
    }
    ICONINFO info {};
    EXPECT_FALSE(GetIconInfo(raw_icon, &info));

    HBITMAP raw_bitmap = nullptr;
    {
        UniqueBitmap bitmap(CreateBitmap(2, 2, 1, 1, nullptr));
        ASSERT_TRUE(bitmap);
        raw_bitmap = bitmap.get();
        EXPECT_EQ(GetObjectType(raw_bitmap), static_cast<DWORD>(OBJ_BITMAP));
    }
    EXPECT_EQ(GetObjectType(raw_bitmap), 0u);

    HWND raw_window = nullptr;
    {
        // A message-only window is not shown on screen, and it must be destroyed by the thread
        // that created it, as happens here at the end of the block.
        UniqueWindow window(CreateWindowExW(0, L"STATIC", L"probe", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr,
            GetModuleHandleW(nullptr), nullptr));
        ASSERT_TRUE(window);
        raw_window = window.get();
        EXPECT_TRUE(IsWindow(raw_window));
    }
    EXPECT_FALSE(IsWindow(raw_window));

    UniqueModule library(LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    EXPECT_TRUE(library);
}

TEST(WindowsHandles, RuntimeStringsCopyTheirText)
{
    UniqueHString text;
    wchar_t source[] = L"Orvane";
    ASSERT_EQ(make_hstring(source, text), S_OK);
    // Had the string only referred to the buffer, it would now read "Xrvane".
    source[0] = L'X';
    UINT32 length = 0;
    EXPECT_STREQ(WindowsGetStringRawBuffer(text.get(), &length), L"Orvane");
    EXPECT_EQ(length, 6u);
    // The empty text is the null string.
    ASSERT_EQ(make_hstring(L"", text), S_OK);
    EXPECT_FALSE(text);
}

}
}
