/*
 * Checks how a request to open an address, a folder or a named program turns into calls on the
 * Windows shell. The first tests compare launch records and the structure built from them, with
 * nothing started. The next ones hand a fake shell's two callbacks to the launcher and read back
 * what it recorded. The last ones go through the real shell to a probe program registered in the
 * registry, which appends its arguments to a log that the test polls. There the old registry state
 * must be captured before the probe is registered, so that it can be put back afterwards.
 */
#include "window/opener_win.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace orvane;
using namespace std::chrono_literals;

namespace {

// Makes a null pointer printable and comparable, so that an absent field and an empty string stay
// different in the checks below.
std::wstring text_or_null(wchar_t const* text) { return text ? std::wstring(text) : L"<null>"; }

TEST(LaunchRecord, EveryFieldOfTheExecuteInformation)
{
    // Stops the build where the structure has another size, as in a 32-bit build, since the checks
    // on cbSize expect 112 bytes.
    static_assert(sizeof(SHELLEXECUTEINFOW) == 112, "the 64-bit record");
    struct Case {
        char const* name;
        LaunchRecord record;
        wchar_t const* verb;
        wchar_t const* file;
        wchar_t const* parameters;
        wchar_t const* class_name;
    };
    // Each row gives a record and the strings the shell should see. The last row shows that a
    // target without spaces is quoted too.
    Case const cases[] = {
        { "default handler", default_handler_record(L"https://app.orvane.fr/x"), nullptr, L"https://app.orvane.fr/x", nullptr, nullptr },
        { "folder fall-back", folder_fallback_record(L"C:\\Users"), L"explore", L"C:\\Users", nullptr, L"folder" },
        { "named program", named_program_record(L"firefox.exe", L"mailto:a@b.fr"), nullptr, L"firefox.exe", L"\"mailto:a@b.fr\"", nullptr },
    };
    for (auto const& c : cases) {
        SHELLEXECUTEINFOW const info = execute_information(c.record);
        EXPECT_EQ(info.cbSize, 112u) << c.name;
        // The class counts only with its mask bit; no error dialog either way.
        ULONG const mask = static_cast<ULONG>(SEE_MASK_FLAG_NO_UI | (c.class_name ? SEE_MASK_CLASSNAME : 0));
        EXPECT_EQ(info.fMask, mask) << c.name;
        EXPECT_EQ(info.hwnd, nullptr) << c.name;
        EXPECT_EQ(text_or_null(info.lpVerb), text_or_null(c.verb)) << c.name;
        EXPECT_EQ(text_or_null(info.lpFile), text_or_null(c.file)) << c.name;
        EXPECT_EQ(text_or_null(info.lpParameters), text_or_null(c.parameters)) << c.name;
        EXPECT_EQ(info.lpDirectory, nullptr) << c.name;
        // 1 is SW_SHOWNORMAL, the value the fake shell checks by name.
        EXPECT_EQ(info.nShow, 1) << c.name;
        EXPECT_EQ(info.hInstApp, nullptr) << c.name;
        EXPECT_EQ(info.lpIDList, nullptr) << c.name;
        EXPECT_EQ(text_or_null(info.lpClass), text_or_null(c.class_name)) << c.name;
        EXPECT_EQ(info.hkeyClass, nullptr) << c.name;
        EXPECT_EQ(info.dwHotKey, 0u) << c.name;
        EXPECT_EQ(info.hIcon, nullptr) << c.name;
        EXPECT_EQ(info.hProcess, nullptr) << c.name;
    }
}

// Whatever the target holds, the program gets it back as exactly one
// argument.
TEST(LaunchRecord, TheTargetIsOneArgumentOfTheNamedProgram)
{
    // Hard cases for quoting. An empty target needs a pair of quotes or the argument vanishes and
    // the count is 1. A trailing backslash must be doubled before the closing quote, or it would
    // escape that quote and leave the argument open.
    std::wstring const targets[] = {
        L"",
        L"https://a.fr/x y",
        L"a\" --evil \"b",
        L"C:\\dir with space\\",
        L"C:\\a\\\\\"b",
        L"\\\\server\\share",
        L"tel:+33 1 23",
        L"Zoé\t\"\\",
    };
    for (auto const& target : targets) {
        // The program name has to come first because CommandLineToArgvW reads the first word by
        // simpler rules, in which a backslash does not escape a quote.
        std::wstring const line = L"program.exe " + quote_argument(target);
        int count = 0;
        wchar_t** arguments = CommandLineToArgvW(line.c_str(), &count);
        ASSERT_NE(arguments, nullptr);
        EXPECT_EQ(count, 2) << line;
        if (count == 2) {
            EXPECT_EQ(std::wstring(arguments[1]), target) << line;
        }
        // The array and its strings are one block, so one LocalFree releases them all.
        LocalFree(arguments);
    }
}

TEST(LaunchRecord, OnlyPlainFoldersAreShownAsFolders)
{
    EXPECT_TRUE(is_plain_folder(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_TRUE(is_plain_folder(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    // A junction or a directory link carries the directory bit as well, but must not count as a
    // plain folder.
    EXPECT_FALSE(is_plain_folder(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    EXPECT_FALSE(is_plain_folder(FILE_ATTRIBUTE_NORMAL));
    EXPECT_FALSE(is_plain_folder(FILE_ATTRIBUTE_ARCHIVE));
    // This value has every bit set, the directory bit included, so testing that bit alone would
    // take a failed attribute query for a folder.
    EXPECT_FALSE(is_plain_folder(INVALID_FILE_ATTRIBUTES));
}

// A private folder under the temporary folder, removed at the end.
class TemporaryFolder {
public:
    // The process id keeps parallel runs apart and the tick count keeps the tests of one run
    // apart. GetTempPathW ends its result with a backslash, so none is added here.
    TemporaryFolder()
    {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        m_path = std::wstring(base) + L"orvane-opener-" + std::to_wstring(GetCurrentProcessId()) + L"-"
            + std::to_wstring(GetTickCount64());
        CreateDirectoryW(m_path.c_str(), nullptr);
    }
    ~TemporaryFolder()
    {
        // pFrom is a list of paths closed by an empty one, so it needs two terminators: the one
        // appended here and the one c_str() supplies.
        std::wstring from = m_path + L'\0';
        SHFILEOPSTRUCTW operation {};
        operation.wFunc = FO_DELETE;
        operation.pFrom = from.c_str();
        operation.fFlags = FOF_NO_UI;
        SHFileOperationW(&operation);
    }
    std::wstring const& path() const { return m_path; }
    std::string utf8() const
    {
        // A length of -1 makes the size include the terminator: a path of 10 ASCII characters
        // gives 11. The string is made one shorter, and the second call writes its zero over the
        // string's own terminator.
        int const size = WideCharToMultiByte(CP_UTF8, 0, m_path.c_str(), -1, nullptr, 0, nullptr, nullptr);
        std::string out(static_cast<std::size_t>(size - 1), '\0');
        WideCharToMultiByte(CP_UTF8, 0, m_path.c_str(), -1, out.data(), size, nullptr, nullptr);
        return out;
    }

private:
    std::wstring m_path;
};

// Records what the launcher asks of the shell.
struct FakeShell {
    std::vector<LaunchRecord> executed;
    std::vector<std::pair<std::wstring, std::wstring>> selected;
    // The three results are read when a callback runs, not when services() is called, so a test
    // can change them between two calls on the same launcher.
    BOOL execute_result = TRUE;
    DWORD execute_error = 0;
    HRESULT select_result = S_OK;

    // Both callbacks hold a pointer to this object, so it must outlive the launcher and stay in
    // place. The tests declare it before the launcher for that reason.
    ShellServices services()
    {
        return ShellServices {
            [this](SHELLEXECUTEINFOW& info) {
                // Copies the text, so the record stays valid after the call, and keeps a null
                // pointer apart from an empty string.
                auto text = [](wchar_t const* t) { return t ? std::optional<std::wstring>(t) : std::nullopt; };
                // The record as the shell sees it, field by field.
                EXPECT_EQ(info.cbSize, 112u);
                EXPECT_EQ(info.fMask, static_cast<ULONG>(SEE_MASK_FLAG_NO_UI | (info.lpClass ? SEE_MASK_CLASSNAME : 0)));
                EXPECT_EQ(info.nShow, SW_SHOWNORMAL);
                executed.push_back(LaunchRecord { text(info.lpVerb), info.lpFile, text(info.lpParameters), text(info.lpClass) });
                // Set just before returning, so that nothing else in the callback can replace the
                // error the launcher is meant to find.
                SetLastError(execute_error);
                return execute_result;
            },
            [this](std::wstring const& folder, std::wstring const& item) {
                selected.emplace_back(folder, item);
                return select_result;
            },
        };
    }
};

TEST(ShellLauncher, AddressesGoToTheDefaultHandler)
{
    FakeShell shell;
    auto launcher = make_shell_launcher(shell.services());
    // The addresses go in as UTF-8 and are expected as UTF-16 in the records; the é of the second
    // one covers the conversion.
    for (char const* address : { "https://app.orvane.fr/a?b=c#d", "mailto:zoé@orvane.fr", "tel:+33123456789" })
        EXPECT_TRUE(launcher->open_address(address, std::nullopt)) << address;
    ASSERT_EQ(shell.executed.size(), 3u);
    EXPECT_EQ(shell.executed[0], default_handler_record(L"https://app.orvane.fr/a?b=c#d"));
    EXPECT_EQ(shell.executed[1], default_handler_record(L"mailto:zoé@orvane.fr"));
    EXPECT_EQ(shell.executed[2], default_handler_record(L"tel:+33123456789"));
    EXPECT_TRUE(shell.selected.empty());
}

TEST(ShellLauncher, AFolderIsShownSelectedOrExploredAsAFallBack)
{
    TemporaryFolder folder;
    FakeShell shell;
    auto launcher = make_shell_launcher(shell.services());
    EXPECT_TRUE(launcher->open_address(folder.utf8(), std::nullopt));
    ASSERT_EQ(shell.selected.size(), 1u);
    // For a folder, the folder itself is passed both as the place to open and as the item to
    // select.
    EXPECT_EQ(shell.selected[0].first, folder.path());
    EXPECT_EQ(shell.selected[0].second, folder.path());
    EXPECT_TRUE(shell.executed.empty());

    // A failed selection is not reported: the launcher tries the explore record instead and the
    // call still succeeds.
    shell.select_result = E_FAIL;
    EXPECT_TRUE(launcher->open_address(folder.utf8(), std::nullopt));
    ASSERT_EQ(shell.executed.size(), 1u);
    EXPECT_EQ(shell.executed[0], folder_fallback_record(folder.path()));

    // A file is no folder: its default handler opens it.
    std::wstring const file = folder.path() + L"\\note.txt";
    // The unnamed stream closes at the end of the statement, so the file exists on disk before the
    // launcher looks at it.
    std::ofstream(file.c_str()) << "x";
    EXPECT_TRUE(launcher->open_address(folder.utf8() + "\\note.txt", std::nullopt));
    ASSERT_EQ(shell.executed.size(), 2u);
    EXPECT_EQ(shell.executed[1], default_handler_record(file));
}

TEST(ShellLauncher, ANamedProgramGetsTheTargetAsItsArgument)
{
    FakeShell shell;
    auto launcher = make_shell_launcher(shell.services());
    EXPECT_TRUE(launcher->open_address("https://a.fr/\" /c calc", std::string_view("C:\\Tools\\browser.exe")));
    ASSERT_EQ(shell.executed.size(), 1u);
    EXPECT_EQ(shell.executed[0].file, L"C:\\Tools\\browser.exe");
    // The quote inside the target comes out as \" and the whole is wrapped in quotes, so /c and
    // calc stay part of the one argument instead of becoming options of the program.
    EXPECT_EQ(shell.executed[0].parameters, L"\"https://a.fr/\\\" /c calc\"");
    EXPECT_EQ(shell.executed[0].verb, std::nullopt);
}

TEST(ShellLauncher, ALaunchFailureIsTheSystemError)
{
    FakeShell shell;
    shell.execute_result = FALSE;
    shell.execute_error = ERROR_NO_ASSOCIATION;
    auto launcher = make_shell_launcher(shell.services());
    auto const opened = launcher->open_address("mailto:x@y.fr", std::nullopt);
    ASSERT_FALSE(opened);
    // ERROR_NO_ASSOCIATION is 1155: the code set by the fake as last error must come back in the
    // message.
    EXPECT_NE(opened.error().message.find("(os error 1155)"), std::string::npos) << opened.error().message;
}

TEST(ShellLauncher, RevealSelectsTheItemInItsParentFolder)
{
    TemporaryFolder folder;
    std::wstring const file = folder.path() + L"\\report.pdf";
    std::ofstream(file.c_str()) << "x";
    FakeShell shell;
    auto launcher = make_shell_launcher(shell.services());
    EXPECT_TRUE(launcher->reveal(folder.utf8() + "\\report.pdf"));
    ASSERT_EQ(shell.selected.size(), 1u);
    EXPECT_EQ(shell.selected[0].first, folder.path());
    EXPECT_EQ(shell.selected[0].second, file);

    // A shell that cannot select still opens the folder.
    shell.select_result = E_NOTIMPL;
    EXPECT_TRUE(launcher->reveal(folder.utf8() + "\\report.pdf"));
    ASSERT_EQ(shell.executed.size(), 1u);
    EXPECT_EQ(shell.executed[0], folder_fallback_record(folder.path()));

    // Unlike the failure above, this result does not lead to the fall-back: it is returned as an
    // error that names the path.
    shell.select_result = no_item_list;
    auto const unlisted = launcher->reveal(folder.utf8() + "\\report.pdf");
    ASSERT_FALSE(unlisted);
    EXPECT_EQ(unlisted.error().message, "Failed to convert path '" + folder.utf8() + "\\report.pdf' to ITEMIDLIST");

    // A drive root has no parent to open. The fake would still answer no_item_list here, so the
    // different message shows that the missing parent is what gets reported.
    auto const root = launcher->reveal("C:\\");
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error().message, "Path doesn't have a parent: C:\\");
}

// ---- Through the real shell, to handlers registered in this prefix ----------

std::wstring executable_folder()
{
    wchar_t buffer[MAX_PATH];
    DWORD const length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    std::wstring path(buffer, length);
    // Drops the file name and the backslash before it: C:\t\a.exe gives C:\t, so callers add their
    // own separator.
    return path.substr(0, path.find_last_of(L'\\'));
}

// Writes the unnamed value of a key under HKEY_LOCAL_MACHINE, creating the key when needed, so the
// test needs write access there. A failed ASSERT leaves this helper only, not the test that called
// it.
void set_default_value(std::wstring const& key, std::wstring const& value, bool url_protocol = false)
{
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr), ERROR_SUCCESS) << key.size();
    // The size is in bytes and includes the terminator: a value of 4 characters takes (4 + 1) * 2
    // = 10 bytes.
    RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<BYTE const*>(value.c_str()),
        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    // The shell recognises a class as a URL scheme by the presence of this value, so its data is
    // just a terminator.
    if (url_protocol)
        RegSetValueExW(handle, L"URL Protocol", 0, REG_SZ, reinterpret_cast<BYTE const*>(L""), sizeof(wchar_t));
    RegCloseKey(handle);
}

// Makes the handler probe the handler for `verb` of `class_name` (a scheme
// or a folder class), logging to `log`. (Wine's shell reads the machine's
// classes only, not the user's.)
void register_probe(std::wstring const& class_name, std::wstring const& verb, std::wstring const& log, bool url_protocol)
{
    std::wstring const base = L"Software\\Classes\\" + class_name;
    if (url_protocol)
        set_default_value(base, L"URL:" + class_name, true);
    // The shell puts the target in place of %1. The quotes keep the log path and the target one
    // argument each, and the probe takes the first as its log file and writes the rest.
    set_default_value(base + L"\\shell\\" + verb + L"\\command",
        L"\"" + executable_folder() + L"\\orvane_handler_probe.exe\" \"" + log + L"\" \"%1\"");
}

// Puts the handlers of the given classes back as they were when the test
// ends: a command value the probe replaced is restored, a key it created is
// removed.
class RegisteredProbes {
public:
    // Has to run before register_probe, since it records what exists at that moment. A class that
    // is absent is noted as a whole, and its verbs need no look because removing the class key
    // removes them too.
    RegisteredProbes(std::vector<std::wstring> classes, std::vector<std::wstring> verbs)
    {
        for (auto const& class_name : classes) {
            std::wstring const base = L"Software\\Classes\\" + class_name;
            if (!exists(base)) {
                m_created.push_back(base);
                continue;
            }
            for (auto const& verb : verbs) {
                std::wstring const verb_key = base + L"\\shell\\" + verb;
                std::wstring const key = verb_key + L"\\command";
                // Notes the highest key that the probe will create: the verb key when it is
                // absent, or just its command key when the verb is already there.
                if (!exists(key)) {
                    // The verb may hold more than a command (a DDE part).
                    m_created.push_back(exists(verb_key) ? key : verb_key);
                    continue;
                }
                wchar_t value[2048];
                // The size goes in as bytes, 2048 * 2 = 4096, not as a count of characters.
                DWORD size = sizeof value;
                if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &size) == ERROR_SUCCESS)
                    m_saved.emplace_back(key, value);
            }
        }
    }
    // Writes the saved commands back, then deletes the created keys with everything below them. A
    // key is in one list or the other, so the two steps do not undo each other.
    ~RegisteredProbes()
    {
        for (auto const& [key, value] : m_saved)
            RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), nullptr, REG_SZ, value.c_str(),
                static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        for (auto const& key : m_created)
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
    }

private:
    static bool exists(std::wstring const& key)
    {
        HKEY handle = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
            return false;
        RegCloseKey(handle);
        return true;
    }

    std::vector<std::pair<std::wstring, std::wstring>> m_saved;
    std::vector<std::wstring> m_created;
};

// Waits for the log to hold `wanted` lines, at most 1000 rounds of 20 ms, about 20 seconds. It
// returns what it has when time runs out, so callers must check the count.
std::vector<std::string> read_lines(std::wstring const& log, std::size_t wanted)
{
    std::vector<std::string> lines;
    for (int i = 0; i < 1000 && lines.size() < wanted; ++i) {
        std::this_thread::sleep_for(20ms);
        // Opened afresh in each round, because the handler may not have created the file yet. A
        // missing file yields no lines and the loop goes on.
        std::ifstream in(log.c_str(), std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        lines.clear();
        std::string line;
        while (std::getline(all, line))
            lines.push_back(line);
    }
    return lines;
}

TEST(ShellLauncherInPrefix, AddressesReachTheRegisteredHandlers)
{
    TemporaryFolder folder;
    std::wstring const log = folder.path() + L"\\handlers.log";
    // Declared after the folder and so destroyed before it: the handlers are put back before the
    // folder with their log is deleted.
    RegisteredProbes const probes({ L"https", L"mailto", L"tel" }, { L"open" });
    for (wchar_t const* scheme : { L"https", L"mailto", L"tel" })
        register_probe(scheme, L"open", log, true);

    auto launcher = make_shell_launcher();
    std::string const addresses[] = {
        "https://127.0.0.1/chemin?q=a%20b&r=%C3%A9#frag",
        "mailto:zo%C3%A9@orvane.fr?subject=Bonjour",
        "tel:+33123456789",
    };
    // One at a time: the handler of one must have run before the next.
    std::size_t expected = 0;
    for (auto const& address : addresses) {
        ASSERT_TRUE(launcher->open_address(address, std::nullopt)) << address;
        ++expected;
        auto const lines = read_lines(log, expected);
        ASSERT_EQ(lines.size(), expected) << address;
        // The address must arrive unchanged, with its percent escapes neither decoded nor encoded
        // again.
        EXPECT_EQ(lines.back(), address);
    }
}

// Wine's open-folder-and-select starts its own file manager, which no
// probe can stand in for; the fall-back record is what reaches the folder
// handlers registered in the prefix.
TEST(ShellLauncherInPrefix, TheFolderFallBackReachesTheFileManager)
{
    TemporaryFolder folder;
    std::wstring const log = folder.path() + L"\\folders.log";
    std::wstring const shown = folder.path() + L"\\shown";
    CreateDirectoryW(shown.c_str(), nullptr);
    // Both classes and both verbs are covered, so the test does not depend on which of these
    // handlers the shell picks for the fall-back record.
    RegisteredProbes const probes({ L"Folder", L"Directory" }, { L"explore", L"open" });
    for (wchar_t const* class_name : { L"Folder", L"Directory" }) {
        register_probe(class_name, L"explore", log, false);
        register_probe(class_name, L"open", log, false);
    }
    auto services = system_shell_services();
    // Makes selection fail at once, so the launcher goes on to the fall-back while the execute
    // call stays the real one.
    services.open_folder_and_select = [](std::wstring const&, std::wstring const&) { return E_NOTIMPL; };
    auto launcher = make_shell_launcher(std::move(services));
    ASSERT_TRUE(launcher->open_address(folder.utf8() + "\\shown", std::nullopt));
    auto const lines = read_lines(log, 1);
    ASSERT_EQ(lines.size(), 1u);
    // Looks for the path inside the line instead of comparing the whole, so other text around it
    // does not matter.
    EXPECT_NE(lines[0].find(folder.utf8() + "\\shown"), std::string::npos) << lines[0];
}

}
