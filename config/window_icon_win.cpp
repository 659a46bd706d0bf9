/*
 * Turns a Windows icon into the RGBA pixels of a WindowIcon. The icon is loaded from a module's
 * resources at the system's large-icon size, split into colour and mask bitmaps, and each bitmap
 * needed is copied out through GDI. Alpha is settled first, then red and blue change places. A
 * failed load or read gives nullopt, and the Unique wrappers release the handles on every return
 * path.
 */
#include "config/window_icon.hpp"
#include "config/window_icon_win.hpp"

#include "base/handle_win.hpp"

#include <algorithm>

namespace orvane {

namespace {

// The two bitmaps GetIconInfo makes for the caller.
struct IconBitmaps {
    UniqueBitmap colour;
    UniqueBitmap mask;
};

std::optional<IconBitmaps> icon_bitmaps(HICON icon)
{
    ICONINFO info {};
    if (!icon || !GetIconInfo(icon, &info))
        return std::nullopt;
    return IconBitmaps { UniqueBitmap(info.hbmColor), UniqueBitmap(info.hbmMask) };
}

// Reads `bitmap` as 32-bit BGRA rows, top row first; fewer rows than asked
// is a failure.
bool read_bgra(HBITMAP bitmap, int width, int height, std::vector<std::uint8_t>& pixels)
{
    BITMAPINFO format {};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = width;
    // A negative height asks GDI for top-down rows; a positive one would deliver the image upside
    // down.
    format.bmiHeader.biHeight = -height;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
    HDC const screen = GetDC(nullptr);
    int const rows = GetDIBits(screen, bitmap, 0, static_cast<UINT>(height), pixels.data(), &format, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    return rows == height;
}

}

std::optional<WindowIcon> icon_pixels(HICON icon, int width, int height)
{
    auto const bitmaps = icon_bitmaps(icon);
    if (!bitmaps || !bitmaps->colour)
        return std::nullopt;
    std::vector<std::uint8_t> pixels;
    if (!read_bgra(bitmaps->colour.get(), width, height, pixels))
        return std::nullopt;
    // The index comes from the byte's address, so the lambda must take it by reference; indexes 3,
    // 7, 11 and so on are alpha. If all of them are 0, the image would be wholly transparent, so
    // the mask decides instead.
    bool const has_alpha = std::any_of(pixels.begin(), pixels.end(), [&](auto const& byte) {
        return (&byte - pixels.data()) % 4 == 3 && byte != 0;
    });
    if (!has_alpha) {
        // Mask 0 is opaque.
        std::vector<std::uint8_t> mask;
        if (!bitmaps->mask || !read_bgra(bitmaps->mask.get(), width, height, mask))
            return std::nullopt;
        // Read at 32 bits, a mask pixel is black or white, so its first byte is enough to tell.
        for (std::size_t i = 0; i + 3 < pixels.size() && i + 3 < mask.size(); i += 4)
            pixels[i + 3] = mask[i] == 0 ? 255 : 0;
    }
    // GDI delivers blue first: the bytes 10, 20, 30, 255 become 30, 20, 10, 255.
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4)
        std::swap(pixels[i], pixels[i + 2]);
    return WindowIcon { static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), std::move(pixels) };
}

std::optional<WindowIcon> load_window_icon(HMODULE module, int resource)
{
    int width = GetSystemMetrics(SM_CXICON);
    int height = GetSystemMetrics(SM_CYICON);
    if (width < 1)
        width = 32;
    if (height < 1)
        height = 32;
    if (!module)
        return std::nullopt;
    UniqueIcon const icon(static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(resource), IMAGE_ICON, width, height, 0)));
    if (!icon)
        return std::nullopt;
    return icon_pixels(icon.get(), width, height);
}

std::optional<WindowIcon> load_default_window_icon()
{
    return load_window_icon(GetModuleHandleW(nullptr), default_icon_resource);
}

}
