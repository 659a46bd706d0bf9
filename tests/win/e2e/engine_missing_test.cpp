// The program started with no WebView2 runtime: one task dialog tells the
// user, and after OK the process writes its failure line and ends by
// fail-fast. Runs under Wine, which has no runtime; a copy of the program
// without WebView2Loader.dll beside it takes the same road.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>

namespace {

using namespace std::chrono_literals;

// A process ended by __fastfail reports this status whatever the reason code, so it proves the
// kind of ending, not a stack overrun.
constexpr DWORD fail_fast_status = 0xC0000409; // STATUS_STACK_BUFFER_OVERRUN

// Class and text are copies taken during the enumeration, while the handle is live and is used
// later to query or click the control.
struct ChildWindow {
    std::wstring class_name;
    std::wstring text;
    HWND handle = nullptr;
};

std::wstring window_text(HWND window)
{
    // WM_GETTEXT reaches controls of another process, unlike GetWindowText.
    auto const length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    // One more for the terminator, which WM_GETTEXT counts in the buffer size but not in its
    // result. For "OK" the length is 2, the buffer 3 and the result 2, and the resize cuts the
    // extra character off.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    auto const got = SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(got));
    return text;
}

std::wstring class_of(HWND window)
{
    // Zeroed first, so a window that has gone in the meantime gives an empty name.
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

std::vector<HWND> visible_top_level_windows(DWORD process)
{
    // A lambda passed as a Windows callback cannot capture, so the process id and the result list
    // travel through the LPARAM. EnumWindows returns after the last callback, so a local variable
    // lives long enough.
    struct Search {
        DWORD process;
        std::vector<HWND> found;
    } search { process, {} };
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* search = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == search->process && IsWindowVisible(window))
                search->found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::vector<ChildWindow> children_of(HWND parent)
{
    std::vector<ChildWindow> children;
    // Visits children of children too, so controls nested in inner panes of the dialog are in the
    // list.
    EnumChildWindows(
        parent,
        [](HWND window, LPARAM data) -> BOOL {
            reinterpret_cast<std::vector<ChildWindow>*>(data)->push_back({ class_of(window), window_text(window), window });
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&children));
    return children;
}

std::string narrow(std::wstring const& text)
{
    // The length is passed explicitly, so no terminator is counted. An empty text gives size 0 and
    // an empty string.
    int const size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::string describe(std::vector<ChildWindow> const& children)
{
    std::string out;
    for (auto const& child : children)
        out += narrow(child.class_name) + ": \"" + narrow(child.text) + "\"\n";
    return out;
}

// Owns the process handles and the read end of the pipe, and must not be copied, or they would be
// closed twice. The destructor also ends the process, so a check that fails early leaves no dialog
// on the screen.
struct Run {
    PROCESS_INFORMATION process {};
    HANDLE error_pipe = nullptr;
    std::string error_text;

    ~Run()
    {
        if (process.hProcess) {
            TerminateProcess(process.hProcess, 1);
            CloseHandle(process.hProcess);
            CloseHandle(process.hThread);
        }
        if (error_pipe)
            CloseHandle(error_pipe);
    }

    // Reads until the pipe breaks, which happens when the last write end is closed. Call it after
    // the process has ended, otherwise it blocks.
    void read_error()
    {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(error_pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
            error_text.append(buffer, got);
    }
};

// Starts `program` with its standard error on a pipe of ours.
bool start(std::filesystem::path const& program, Run& run)
{
    // Makes both pipe ends inheritable; the read end is taken out again below, so the child
    // receives the write end alone.
    SECURITY_ATTRIBUTES inherit { sizeof inherit, nullptr, TRUE };
    HANDLE write_end = nullptr;
    if (!CreatePipe(&run.error_pipe, &write_end, &inherit, 0))
        return false;
    SetHandleInformation(run.error_pipe, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = nullptr;
    startup.hStdError = write_end;
    // CreateProcessW may write into its command line, so it gets a buffer of its own. The quotes
    // keep a path with spaces one argument.
    std::wstring command = L"\"" + program.wstring() + L"\"";
    BOOL const started = CreateProcessW(program.wstring().c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
        program.parent_path().wstring().c_str(), &startup, &run.process);
    // Our copy has to be closed whether or not the start worked: while it is open the pipe never
    // breaks and read_error() would wait forever.
    CloseHandle(write_end);
    return started;
}

// Looks every 200 ms for up to 90 seconds for a visible window of the process titled exactly
// "Error", and returns null when none appears.
HWND wait_for_dialog(DWORD process)
{
    auto const deadline = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < deadline) {
        for (HWND window : visible_top_level_windows(process)) {
            wchar_t title[64] = {};
            GetWindowTextW(window, title, 64);
            if (std::wstring(title) == L"Error")
                return window;
        }
        std::this_thread::sleep_for(200ms);
    }
    return nullptr;
}

std::wstring const expected_content = L"Could not find the WebView2 Runtime.\n\n"
                                      L"Make sure it is installed or download it from "
                                      L"<A href=\"https://developer.microsoft.com/microsoft-edge/webview2/\">"
                                      L"https://developer.microsoft.com/microsoft-edge/webview2/</A>\n\n"
                                      L"You may have it installed on another user account, but it is not "
                                      L"available for this one.\n";

std::string const expected_message = "Failed to setup app: error encountered during setup hook: runtime error: "
                                     "Could not find the webview runtime, make sure it is installed\n";

// A failed ASSERT returns from this function only, so callers still reach the code that removes
// their folder.
void expect_engine_missing_road(std::filesystem::path const& program)
{
    Run run;
    ASSERT_TRUE(start(program, run)) << "cannot start " << program.string();
    HWND const dialog = wait_for_dialog(run.process.dwProcessId);
    ASSERT_NE(dialog, nullptr) << "no dialog titled Error appeared";

    // One window besides the single-instance guard's: the dialog; the main
    // window was never made.
    std::size_t windows = 0;
    std::string shown;
    for (HWND window : visible_top_level_windows(run.process.dwProcessId)) {
        shown += narrow(class_of(window)) + " \"" + narrow(window_text(window)) + "\"\n";
        // Windows whose class name ends in -sic are left out of the count but still listed in the
        // failure text.
        windows += class_of(window).ends_with(L"-sic") ? 0 : 1;
    }
    EXPECT_EQ(windows, 1u) << shown;
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), nullptr) << "the dialog has no owner";

    auto const children = children_of(dialog);
    std::vector<HWND> buttons;
    bool content_found = false;
    bool heading_found = false;
    bool icon_found = false;
    for (auto const& child : children) {
        // Hidden buttons are skipped, so the count below covers what the user can press.
        if (child.class_name == L"Button" && IsWindowVisible(child.handle))
            buttons.push_back(child.handle);
        if (child.text == expected_content)
            content_found = true;
        // The low bits of the style hold the type of a static control. An icon control counts only
        // when it really holds an icon, which STM_GETICON answers with a handle other than zero.
        if (child.class_name == L"Static" && (GetWindowLongPtrW(child.handle, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
            icon_found = SendMessageW(child.handle, STM_GETICON, 0, 0) != 0;
        // Any other text in a static control would be a main instruction, which this dialog must
        // not have.
        if (!child.text.empty() && child.text != expected_content && child.class_name == L"Static")
            heading_found = true;
    }
    EXPECT_TRUE(content_found) << "content not found among:\n" << describe(children);
    EXPECT_FALSE(heading_found) << "the dialog has no main instruction:\n" << describe(children);
    EXPECT_TRUE(icon_found) << "no icon shown:\n" << describe(children);
    // An ASSERT, because the lines below use the first button and need the list not to be empty.
    ASSERT_EQ(buttons.size(), 1u) << describe(children);
    EXPECT_EQ(window_text(buttons.front()), L"OK");
    EXPECT_EQ(GetDlgCtrlID(buttons.front()), IDOK);

    // Before OK the process waits; after it, the failure line and fail-fast.
    EXPECT_EQ(WaitForSingleObject(run.process.hProcess, 500), static_cast<DWORD>(WAIT_TIMEOUT));
    // Posted, not sent: a sent click would hold the test until the other process had handled it,
    // and that process is about to end.
    PostMessageW(buttons.front(), BM_CLICK, 0, 0);
    ASSERT_EQ(WaitForSingleObject(run.process.hProcess, 60000), WAIT_OBJECT_0) << "the program did not end after OK";
    DWORD status = 0;
    // Read after the wait, since a process still running would report STILL_ACTIVE instead of its
    // real status.
    GetExitCodeProcess(run.process.hProcess, &status);
    EXPECT_EQ(status, fail_fast_status);
    run.read_error();
    // rfind with position 0 tests for a prefix. The rest of that first line is left unchecked,
    // while everything after its newline must equal the expected message exactly.
    EXPECT_EQ(run.error_text.rfind("thread 'main' failed at ", 0), 0u) << run.error_text;
    auto const message = run.error_text.find('\n');
    ASSERT_NE(message, std::string::npos) << run.error_text;
    EXPECT_EQ(run.error_text.substr(message + 1), expected_message);
}

std::filesystem::path program_path()
{
    return std::filesystem::path(ORVANE_PROGRAM_DIR) / "orvane.exe";
}

TEST(EngineMissing, NoRuntimeShowsTheDialogThenFailsFast)
{
    // Makes sure the loader is there, so this test covers the missing runtime and not the missing
    // loader of the next one.
    ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(ORVANE_PROGRAM_DIR) / "WebView2Loader.dll"));
    expect_engine_missing_road(program_path());
}

TEST(EngineMissing, NoLoaderBesideTheProgramTakesTheSameRoad)
{
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    auto const folder = std::filesystem::path(temp) / ("orvane-no-loader-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(folder);
    // Overwriting lets the copy succeed when an earlier run with the same process id left its
    // folder behind.
    std::filesystem::copy_file(program_path(), folder / "orvane.exe", std::filesystem::copy_options::overwrite_existing);
    // Such a leftover folder could also hold a loader, which would defeat the purpose of the test.
    ASSERT_FALSE(std::filesystem::exists(folder / "WebView2Loader.dll"));
    expect_engine_missing_road(folder / "orvane.exe");
    std::error_code ignored;
    // The overload with an error code does not throw, so a file still in use does not fail the
    // test.
    std::filesystem::remove_all(folder, ignored);
}

TEST(EngineMissing, ALoaderWithoutItsEntryPointsTakesTheSameRoad)
{
    // A DLL of that name that exports neither entry point: the stand-in
    // engine's, which exports only its own.
    auto const other_dll = std::filesystem::path(ORVANE_PROGRAM_DIR) / "stand_in_runtime" / "EBWebView" / "x64"
        / "EmbeddedBrowserWebView.dll";
    ASSERT_TRUE(std::filesystem::exists(other_dll));
    // Maps the DLL without running its entry point or loading what it imports, which is enough to
    // look up its exports.
    HMODULE const module = LoadLibraryExW(other_dll.wstring().c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions"), nullptr);
    EXPECT_EQ(GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString"), nullptr);
    FreeLibrary(module);

    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    auto const folder = std::filesystem::path(temp) / ("orvane-bad-loader-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(program_path(), folder / "orvane.exe", std::filesystem::copy_options::overwrite_existing);
    // Under the loader's name the DLL can be found beside the program, but the two functions
    // checked above are not in it.
    std::filesystem::copy_file(other_dll, folder / "WebView2Loader.dll", std::filesystem::copy_options::overwrite_existing);
    expect_engine_missing_road(folder / "orvane.exe");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}
