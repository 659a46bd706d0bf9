/*
 * Tests how Windows icons become RGBA pixels and which resources the built program carries. The
 * first tests make tiny icons in memory and pass them to icon_pixels, so the expected bytes can be
 * worked out by hand. The later ones open orvane.exe as a data file and read its icon group,
 * version strings and manifest, which means the program must already be in ORVANE_PROGRAM_DIR when
 * they run.
 */
#include "config/window_icon_win.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace orvane {
namespace {

std::filesystem::path program()
{
    return std::filesystem::path(ORVANE_PROGRAM_DIR) / "orvane.exe";
}

// A 2 × 2 icon made from BGRA colour pixels and a 1-bit-per-pixel mask
// given as 32-bit pixels (first byte 0: opaque).
HICON make_icon(std::vector<std::uint32_t> const& bgra, std::vector<std::uint8_t> const& mask_rows)
{
    BITMAPV5HEADER header {};
    // The size field tells Windows which header version it is reading, which is what allows the V5
    // header to be passed as a BITMAPINFO below.
    header.bV5Size = sizeof header;
    header.bV5Width = 2;
    // A negative height makes the rows run from the top down, so the first two pixels given are
    // the upper row.
    header.bV5Height = -2;
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_RGB;
    void* bits = nullptr;
    // The screen's device context is shared, so it is released as soon as the bitmap has been
    // made.
    HDC const screen = GetDC(nullptr);
    HBITMAP const colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    // Writes straight into the bitmap's memory, which has room for 2 × 2 pixels of four bytes: the
    // caller must pass no more than four values.
    std::copy(bgra.begin(), bgra.end(), static_cast<std::uint32_t*>(bits));
    // Monochrome rows are word aligned: two bytes per row.
    HBITMAP const mask = CreateBitmap(2, 2, 1, 1, mask_rows.data());
    ICONINFO info {};
    info.fIcon = TRUE;
    info.hbmColor = colour;
    info.hbmMask = mask;
    HICON const icon = CreateIconIndirect(&info);
    // CreateIconIndirect makes its own copies of both bitmaps, so these are deleted here. The icon
    // itself passes to the caller, who must call DestroyIcon.
    DeleteObject(colour);
    DeleteObject(mask);
    return icon;
}

TEST(WindowIcon, ColourWithAlphaIsTakenAsItIs)
{
    // The mask marks all four pixels as transparent. The alpha values come through regardless,
    // which shows that the mask is ignored once the colours carry alpha.
    HICON const icon = make_icon({ 0x80112233, 0xFF445566, 0x00000000, 0x01AABBCC }, { 0xFF, 0, 0xFF, 0 });
    ASSERT_NE(icon, nullptr);
    auto const pixels = icon_pixels(icon, 2, 2);
    // The pixels are a copy, so the icon can go before the assertions, and a failing one does not
    // leak it.
    DestroyIcon(icon);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->width, 2u);
    EXPECT_EQ(pixels->height, 2u);
    // BGRA 0x80112233 is B=0x33 G=0x22 R=0x11 A=0x80: RGBA 11 22 33 80.
    std::vector<std::uint8_t> const expected { 0x11, 0x22, 0x33, 0x80, 0x44, 0x55, 0x66, 0xFF, 0, 0, 0, 0, 0xAA, 0xBB,
        0xCC, 0x01 };
    EXPECT_EQ(pixels->rgba, expected);
}

TEST(WindowIcon, NoAlphaTakesTransparencyFromTheMask)
{
    // Mask bits: row 0 = 0 1, row 1 = 1 0 (1 is transparent).
    HICON const icon = make_icon({ 0x00112233, 0x00445566, 0x00778899, 0x00AABBCC }, { 0x40, 0, 0x80, 0 });
    ASSERT_NE(icon, nullptr);
    auto const pixels = icon_pixels(icon, 2, 2);
    DestroyIcon(icon);
    ASSERT_TRUE(pixels);
    std::vector<std::uint8_t> alpha;
    // Alpha is the fourth byte of each pixel: positions 3, 7, 11 and 15. Mask byte 0x40 makes the
    // second pixel of the upper row transparent and 0x80 the first of the lower row, hence 255, 0,
    // 0, 255.
    for (std::size_t i = 3; i < pixels->rgba.size(); i += 4)
        alpha.push_back(pixels->rgba[i]);
    EXPECT_EQ(alpha, (std::vector<std::uint8_t> { 255, 0, 0, 255 }));
    // The colours are kept while alpha is filled in: 0x00112233 still gives red 0x11 and blue
    // 0x33.
    EXPECT_EQ(pixels->rgba[0], 0x11);
    EXPECT_EQ(pixels->rgba[2], 0x33);
}

TEST(WindowIcon, MonochromeIconGivesNone)
{
    // A monochrome icon: AND and XOR masks stacked in one bitmap, no colour.
    std::uint8_t const and_mask[4] = { 0, 0, 0, 0 };
    std::uint8_t const xor_mask[4] = { 0xC0, 0, 0x40, 0 };
    HICON const icon = CreateIcon(GetModuleHandleW(nullptr), 2, 2, 1, 1, and_mask, xor_mask);
    ASSERT_NE(icon, nullptr);
    EXPECT_FALSE(icon_pixels(icon, 2, 2));
    DestroyIcon(icon);
}

TEST(WindowIcon, ModuleWithoutTheIconGivesNone)
{
    // kernel32.dll is loaded in each Windows process, so this handle is valid and needs no
    // release; it is the icon lookup that must come back empty.
    EXPECT_FALSE(load_window_icon(GetModuleHandleW(L"kernel32.dll"), default_icon_resource));
    EXPECT_FALSE(load_window_icon(nullptr, default_icon_resource));
}

TEST(WindowIcon, TheProgramCarriesIconGroup32512)
{
    // Maps the file for its resources without running its code or loading what it depends on.
    HMODULE const module = LoadLibraryExW(program().wstring().c_str(), nullptr,
        LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr) << program().string();
    auto const icon = load_window_icon(module, default_icon_resource);
    ASSERT_TRUE(icon);
    // The expected size follows the system's large icon width, with 32 if that is reported as 0.
    // At 32 pixels the check below expects 32 × 32 × 4 = 4096 bytes.
    int const size = GetSystemMetrics(SM_CXICON) > 0 ? GetSystemMetrics(SM_CXICON) : 32;
    EXPECT_EQ(icon->width, static_cast<std::uint32_t>(size));
    EXPECT_EQ(icon->rgba.size(), static_cast<std::size_t>(size) * size * 4);
    // Looks for both extremes of alpha: an icon that lost its transparency, or came out blank,
    // would show just one of them.
    bool some_opaque = false;
    bool some_transparent = false;
    for (std::size_t i = 3; i < icon->rgba.size(); i += 4) {
        some_opaque |= icon->rgba[i] == 255;
        some_transparent |= icon->rgba[i] == 0;
    }
    EXPECT_TRUE(some_opaque);
    EXPECT_TRUE(some_transparent);

    // Six images, 16 to 256 pixels, each 32-bit.
    HRSRC const group = FindResourceW(module, MAKEINTRESOURCEW(default_icon_resource), RT_GROUP_ICON);
    ASSERT_NE(group, nullptr);
    // The pointer leads into the mapped file, so it needs no freeing but is valid only until
    // FreeLibrary.
    auto const* directory = static_cast<std::uint8_t const*>(LockResource(LoadResource(module, group)));
    ASSERT_NE(directory, nullptr);
    // The group starts with three 16-bit values, and the third, at byte 4, is the number of
    // images. The loop below relies on there being six.
    EXPECT_EQ(directory[4], 6);
    std::vector<int> sizes;
    for (int i = 0; i < 6; ++i) {
        // Entries of 14 bytes follow the 6-byte header, so they start at 6, 20, 34 and so on. The
        // width is a single byte in which 0 means 256, and the bit depth is a little-endian pair
        // at bytes 6 and 7.
        std::uint8_t const* entry = directory + 6 + i * 14;
        sizes.push_back(entry[0] == 0 ? 256 : entry[0]);
        EXPECT_EQ(entry[6] | (entry[7] << 8), 32) << "image " << i;
    }
    // Sorted so that the order of the images in the file does not matter.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<int> { 16, 24, 32, 48, 64, 256 }));
    FreeLibrary(module);
}

TEST(ExecutableResources, VersionStringsAndManifest)
{
    auto const path = program().wstring();
    DWORD handle = 0;
    DWORD const size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    // VerQueryValueW returns pointers into this buffer, so it has to live as long as the strings
    // read from it.
    std::vector<std::uint8_t> data(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, data.data()));
    struct Case {
        wchar_t const* name;
        wchar_t const* value;
    };
    Case const cases[] = {
        { L"CompanyName", L"Belmora" },
        { L"FileDescription", L"Orvane" },
        { L"FileVersion", L"0.6.0" },
        { L"ProductName", L"Orvane" },
        { L"ProductVersion", L"0.6.0" },
    };
    for (auto const& c : cases) {
        wchar_t* value = nullptr;
        UINT length = 0;
        // Version strings are filed under a block named by language and code page in hexadecimal;
        // a program built with another pair would not be found under this key.
        std::wstring const key = std::wstring(L"\\StringFileInfo\\000004b0\\") + c.name;
        ASSERT_TRUE(VerQueryValueW(data.data(), key.c_str(), reinterpret_cast<void**>(&value), &length)) << c.name;
        EXPECT_EQ(std::wstring(value), c.value);
    }
    wchar_t* copyright = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\StringFileInfo\\000004b0\\LegalCopyright", reinterpret_cast<void**>(&copyright), &length));
    EXPECT_NE(std::wstring(copyright).find(L"Belmora"), std::wstring::npos);

    // The manifest asks for Common Controls 6 and nothing else.
    HMODULE const module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    // For a program, Windows takes the manifest from the resource with id 1.
    HRSRC const manifest = FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_NE(manifest, nullptr);
    // The resource is not null-terminated, so its length has to be given.
    std::string const text(static_cast<char const*>(LockResource(LoadResource(module, manifest))), SizeofResource(module, manifest));
    EXPECT_NE(text.find("Microsoft.Windows.Common-Controls"), std::string::npos);
    EXPECT_NE(text.find("version=\"6.0.0.0\""), std::string::npos);
    EXPECT_EQ(text.find("dpiAware"), std::string::npos);
    EXPECT_EQ(text.find("supportedOS"), std::string::npos);
    FreeLibrary(module);
}

}
}
