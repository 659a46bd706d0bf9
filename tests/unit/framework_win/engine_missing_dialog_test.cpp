/*
 * Holds the task dialog's record against literal numbers: first its size and field offsets, then
 * the values engine_missing_dialog puts in it, and last what its callback answers. A header that
 * packs or orders the structure differently fails here, before a dialog is ever opened. The
 * numbers assume 8-byte pointers.
 */
#include "framework/win/engine_missing_win.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace orvane::win {
namespace {

// The record handed to TaskDialogIndirect, packed to one byte.
TEST(EngineMissingDialog, RecordLayout)
{
    // Without padding each field starts where the previous one ends: cbSize fills bytes 0 to 3, so
    // hwndParent starts at 4 and, being 8 bytes long, puts hInstance at 12. The last field,
    // cxWidth, starts at 156 and takes 4 bytes, which makes 160.
    EXPECT_EQ(sizeof(TASKDIALOGCONFIG), 160u);
    struct Field {
        char const* name;
        std::size_t offset;
        std::size_t expected;
    };
    Field const fields[] = {
        { "cbSize", offsetof(TASKDIALOGCONFIG, cbSize), 0 },
        { "hwndParent", offsetof(TASKDIALOGCONFIG, hwndParent), 4 },
        { "hInstance", offsetof(TASKDIALOGCONFIG, hInstance), 12 },
        { "dwFlags", offsetof(TASKDIALOGCONFIG, dwFlags), 20 },
        { "dwCommonButtons", offsetof(TASKDIALOGCONFIG, dwCommonButtons), 24 },
        { "pszWindowTitle", offsetof(TASKDIALOGCONFIG, pszWindowTitle), 28 },
        { "pszMainIcon", offsetof(TASKDIALOGCONFIG, pszMainIcon), 36 },
        { "pszMainInstruction", offsetof(TASKDIALOGCONFIG, pszMainInstruction), 44 },
        { "pszContent", offsetof(TASKDIALOGCONFIG, pszContent), 52 },
        { "cButtons", offsetof(TASKDIALOGCONFIG, cButtons), 60 },
        { "pfCallback", offsetof(TASKDIALOGCONFIG, pfCallback), 140 },
        { "lpCallbackData", offsetof(TASKDIALOGCONFIG, lpCallbackData), 148 },
        { "cxWidth", offsetof(TASKDIALOGCONFIG, cxWidth), 156 },
    };
    for (auto const& field : fields)
        EXPECT_EQ(field.offset, field.expected) << field.name;
}

TEST(EngineMissingDialog, RecordValues)
{
    TASKDIALOGCONFIG const config = engine_missing_dialog();
    EXPECT_EQ(config.cbSize, 160u);
    EXPECT_EQ(config.hwndParent, nullptr);
    EXPECT_EQ(config.hInstance, nullptr);
    // TDF_ENABLE_HYPERLINKS (0x0001) together with TDF_ALLOW_DIALOG_CANCELLATION (0x0008). Without
    // the first, the A element in the content would be shown as plain text.
    EXPECT_EQ(config.dwFlags, 0x0009u);
    // TDCBF_OK_BUTTON alone.
    EXPECT_EQ(config.dwCommonButtons, 0x0001);
    EXPECT_EQ(std::wstring(config.pszWindowTitle), L"Error");
    // TD_ERROR_ICON is a resource number carried in a pointer, -2 as a 16-bit word, so it is
    // compared as an integer and must not be read as a string.
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(config.pszMainIcon), 0xFFFEu);
    EXPECT_EQ(config.pszMainInstruction, nullptr);
    EXPECT_EQ(std::wstring(config.pszContent),
        L"Could not find the WebView2 Runtime.\n\n"
        L"Make sure it is installed or download it from "
        L"<A href=\"https://developer.microsoft.com/microsoft-edge/webview2/\">"
        L"https://developer.microsoft.com/microsoft-edge/webview2/</A>\n\n"
        L"You may have it installed on another user account, but it is not available for this one.\n");
    EXPECT_EQ(config.pfCallback, &engine_missing_callback);
    EXPECT_EQ(config.lpCallbackData, 0);
    EXPECT_EQ(config.cxWidth, 0u);

    // Bytes 60 to 139: buttons, radio buttons, verification text, expanded
    // information and footer, all empty.
    auto const* bytes = reinterpret_cast<unsigned char const*>(&config);
    // Raw bytes cover the whole stretch from cButtons at 60 up to pfCallback at 140 without naming
    // its fields.
    for (std::size_t i = 60; i < 140; ++i)
        EXPECT_EQ(bytes[i], 0u) << "byte " << i;
}

TEST(EngineMissingDialog, CallbackKeepsTheDialogOpen)
{
    // A link other than the download page is not opened; every notification
    // answers S_OK, so a click never closes the dialog.
    wchar_t const other[] = L"https://example.test/";
    // The address travels in lParam, where TDN_HYPERLINK_CLICKED carries the link's target.
    for (UINT notification : { TDN_CREATED, TDN_BUTTON_CLICKED, TDN_HYPERLINK_CLICKED, TDN_DESTROYED })
        EXPECT_EQ(engine_missing_callback(nullptr, notification, 0, reinterpret_cast<LPARAM>(other), 0), S_OK) << notification;
    // A link click with a null target has to be answered as well, without reading through the
    // pointer.
    EXPECT_EQ(engine_missing_callback(nullptr, TDN_HYPERLINK_CLICKED, 0, 0, 0), S_OK);
}

}
}
