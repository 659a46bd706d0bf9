/*
 * Opens targets through the Windows shell. ShellLauncher picks the route: named programs,
 * addresses and files become a LaunchRecord that execute hands to the shell, while plain folders
 * and reveals first ask for a folder window with the item selected and use a record only as
 * fallback. The two shell calls arrive as ShellServices, so other functions can stand in for them.
 * The structure built by execute_information points into its record, which must live until the
 * launch returns.
 */
#include "window/opener_win.hpp"

#include "base/wide_win.hpp"

#include <objbase.h>
#include <shlobj.h>

#include <string>
#include <utility>

namespace orvane {

namespace {

tl::unexpected<Error> last_error()
{
    // Read first, because later calls may overwrite the thread's error code.
    DWORD const code = GetLastError();
    return make_error(system_error_text(code) + " (os error " + std::to_string(code) + ")");
}

// The full path of `path`, or nothing.
std::optional<std::wstring> absolute_path(std::wstring const& path)
{
    // Given no buffer, the function returns the size including the terminator; on success with a
    // buffer, the length without it. "C:\a" gives 5, then 4. A second result of at least `size`
    // means the buffer no longer suffices.
    DWORD const size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return std::nullopt;
    std::wstring full(size, L'\0');
    DWORD const length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size)
        return std::nullopt;
    full.resize(length);
    return full;
}

// The folder that holds `path`: everything before its last separator,
// keeping the root's own separator ("C:\" for "C:\a").
std::optional<std::wstring> parent_folder(std::wstring path)
{
    // Trailing separators go first, or "C:\a\b\" would give "C:\a\b" instead of "C:\a". Stopping
    // at three characters keeps the root "C:\" whole.
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/'))
        path.pop_back();
    auto const cut = path.find_last_of(L"\\/");
    if (cut == std::wstring::npos)
        return std::nullopt;
    std::wstring parent = path.substr(0, cut);
    // "C:" alone means the drive's current folder, so the root gets its separator back. For "C:\"
    // the result then equals the input, and a root has no parent.
    if (parent.size() == 2 && parent[1] == L':')
        parent += L'\\';
    if (parent.empty() || parent == path)
        return std::nullopt;
    return parent;
}

// Joins the calling thread to a single-threaded apartment for the shell's
// item lists, and leaves it again when the thread was not in one before.
class ApartmentScope {
public:
    // S_OK and S_FALSE both have to be balanced by CoUninitialize. A thread already in a
    // multithreaded apartment yields a failure, which must not be balanced; the result is kept to
    // tell them apart.
    ApartmentScope()
        : m_result(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))
    {
    }
    ApartmentScope(ApartmentScope const&) = delete;
    ApartmentScope& operator=(ApartmentScope const&) = delete;
    ~ApartmentScope()
    {
        if (SUCCEEDED(m_result))
            CoUninitialize();
    }

private:
    HRESULT m_result;
};

class ShellLauncher final : public DesktopLauncher {
public:
    explicit ShellLauncher(ShellServices services)
        : m_services(std::move(services))
    {
    }

    Result<> open_address(std::string_view target, std::optional<std::string_view> program) override
    {
        std::wstring const text = to_wide(target);
        if (program)
            return execute(named_program_record(to_wide(*program), text));
        // Addresses are no paths: their lookup fails and they go to the
        // default handler.
        if (is_plain_folder(GetFileAttributesW(text.c_str()))) {
            if (auto const absolute = absolute_path(text)) {
                if (SUCCEEDED(m_services.open_folder_and_select(*absolute, *absolute)))
                    return {};
            }
            return execute(folder_fallback_record(text));
        }
        return execute(default_handler_record(text));
    }

    Result<> reveal(std::string_view path) override
    {
        std::wstring const text = to_wide(path);
        auto const absolute = absolute_path(text);
        if (!absolute)
            return make_error("Failed to convert path '" + std::string(path) + "' to ITEMIDLIST");
        auto const folder = parent_folder(*absolute);
        if (!folder)
            return make_error("Path doesn't have a parent: " + std::string(path));
        HRESULT const shown = m_services.open_folder_and_select(*folder, *absolute);
        if (SUCCEEDED(shown))
            return {};
        // Checked after success, so no_item_list has to be a failure code. It is reported, not
        // covered by the fallback, as it means no item list could be made for the folder or the
        // item.
        if (shown == no_item_list)
            return make_error("Failed to convert path '" + std::string(path) + "' to ITEMIDLIST");
        // A shell that cannot select items still opens the folder.
        return execute(folder_fallback_record(*folder));
    }

private:
    Result<> execute(LaunchRecord const& record)
    {
        SHELLEXECUTEINFOW information = execute_information(record);
        if (!m_services.execute(information))
            return last_error();
        return {};
    }

    ShellServices m_services;
};

HRESULT shell_open_folder_and_select(std::wstring const& folder, std::wstring const& item)
{
    // Declared first so that the apartment is left only after both lists are freed.
    ApartmentScope const apartment;
    PIDLIST_ABSOLUTE folder_list = ILCreateFromPathW(folder.c_str());
    if (!folder_list)
        return no_item_list;
    // Equal paths share one list, which the pointer comparison below keeps from being freed twice.
    PIDLIST_ABSOLUTE item_list = folder == item ? folder_list : ILCreateFromPathW(item.c_str());
    if (!item_list) {
        ILFree(folder_list);
        return no_item_list;
    }
    PCUITEMID_CHILD items[] = { reinterpret_cast<PCUITEMID_CHILD>(item_list) };
    HRESULT const result = SHOpenFolderAndSelectItems(folder_list, 1, items, 0);
    if (item_list != folder_list)
        ILFree(item_list);
    ILFree(folder_list);
    return result;
}

}

LaunchRecord default_handler_record(std::wstring target)
{
    return LaunchRecord { std::nullopt, std::move(target), std::nullopt, std::nullopt };
}

LaunchRecord folder_fallback_record(std::wstring target)
{
    return LaunchRecord { L"explore", std::move(target), std::nullopt, L"folder" };
}

// The program is the file to launch, and the target its single quoted parameter.
LaunchRecord named_program_record(std::wstring program, std::wstring const& target)
{
    return LaunchRecord { std::nullopt, std::move(program), quote_argument(target), std::nullopt };
}

std::wstring quote_argument(std::wstring_view argument)
{
    std::wstring quoted = L"\"";
    // Counts a run of backslashes not yet written, since their meaning depends on what follows:
    // they are literal unless a quote comes next. One backslash and a quote become three
    // backslashes and a quote; a final "C:\dir\" ends in two, so that the closing quote still
    // closes.
    std::size_t backslashes = 0;
    for (wchar_t const c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // Backslashes before a quote are doubled, and the quote escaped.
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        backslashes = 0;
        quoted += c;
    }
    // Backslashes before the closing quote are doubled.
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

SHELLEXECUTEINFOW execute_information(LaunchRecord const& record)
{
    SHELLEXECUTEINFOW information {};
    information.cbSize = sizeof information;
    // A target no handler takes fails quietly: the shell's own error dialog
    // would be modal on the calling thread, the window's.
    // A class given is used only with its mask bit: without it Windows
    // takes the file's own class.
    information.fMask = SEE_MASK_FLAG_NO_UI | (record.class_name ? SEE_MASK_CLASSNAME : 0);
    information.hwnd = nullptr;
    information.lpVerb = record.verb ? record.verb->c_str() : nullptr;
    information.lpFile = record.file.c_str();
    information.lpParameters = record.parameters ? record.parameters->c_str() : nullptr;
    information.lpDirectory = nullptr;
    information.nShow = SW_SHOWNORMAL;
    information.lpClass = record.class_name ? record.class_name->c_str() : nullptr;
    return information;
}

bool is_plain_folder(DWORD attributes)
{
    // Junctions and symbolic links to folders carry both the directory bit and the reparse bit,
    // and so are left to the default handler.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
        && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

ShellServices system_shell_services()
{
    return ShellServices {
        [](SHELLEXECUTEINFOW& information) { return ShellExecuteExW(&information); },
        shell_open_folder_and_select,
    };
}

std::unique_ptr<DesktopLauncher> make_shell_launcher(ShellServices services)
{
    return std::make_unique<ShellLauncher>(std::move(services));
}

// The scope stays empty, so only native callers can open anything through a feature built this
// way.
OpenerFeature::OpenerFeature()
    : OpenerFeature(make_shell_launcher())
{
}

}
