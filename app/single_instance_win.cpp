/*
 * Decides through a named mutex whether this process is the first instance, and carries a later
 * one's message to the first by WM_COPYDATA. The first instance takes the mutex, stores its
 * callback and opens a hidden window; a later one finds that window by class and title, checks
 * that its process has the same user and session, and sends the encoded payload. The window
 * procedure gets back to the channel through a pointer kept in the window's user data, decodes the
 * payload and runs the callback.
 */
#include "app/single_instance_win.hpp"

#include "base/handle_win.hpp"
#include "base/wide_win.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvane {

namespace {

constexpr ULONG_PTR current_kind = static_cast<ULONG_PTR>(PayloadKind::Current);
constexpr ULONG_PTR legacy_kind = static_cast<ULONG_PTR>(PayloadKind::Legacy);

// The user of a process's access token, as a copy of its SID bytes.
std::vector<unsigned char> token_user(HANDLE process)
{
    UniqueHandle token;
    if (!OpenProcessToken(process, TOKEN_QUERY, token.put()))
        return {};
    DWORD size = 0;
    // This call is meant to fail: without a buffer it only reports the size needed.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0)
        return {};
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        return {};
    auto const* user = reinterpret_cast<TOKEN_USER const*>(buffer.data());
    if (!user->User.Sid || !IsValidSid(user->User.Sid))
        return {};
    auto const* sid = static_cast<unsigned char const*>(user->User.Sid);
    // The SID lies inside `buffer`, so its bytes are copied out before the buffer goes. Every
    // failure above yields an empty vector, which the caller must not take for a user.
    return std::vector<unsigned char>(sid, sid + GetLengthSid(user->User.Sid));
}

// The window holds a raw pointer to this object, so it must stay at one address while the window
// lives. Destroy it on the thread that called acquire: Windows lets only the creating thread
// destroy a window and only the owning thread release a mutex.
class WindowChannel final : public InstanceChannel {
public:
    explicit WindowChannel(std::string_view identifier)
        : m_names(instance_names(identifier))
    {
    }

    // The window goes first, so that no message arrives once the mutex is
    // let go.
    ~WindowChannel() override
    {
        m_window.reset();
        if (m_mutex && m_owner)
            ReleaseMutex(m_mutex.get());
    }

    Role acquire(std::function<void(SecondInstanceMessage)> on_message) override
    {
        // Never waited on: only whether it existed matters.
        HANDLE const mutex = CreateMutexW(nullptr, TRUE, m_names.mutex.c_str());
        // Read before the reset below, which may make calls that overwrite the error. For an
        // existing name CreateMutexW still returns a valid handle, so only this code tells the two
        // roles apart.
        DWORD const error = GetLastError();
        m_mutex.reset(mutex);
        if (m_mutex && error == ERROR_ALREADY_EXISTS)
            return Role::Later;
        // A name that cannot be taken at all leaves the shell unguarded.
        if (!m_mutex)
            return Role::First;
        m_owner = true;
        // Set before the window exists, because deliver drops a message that finds no callback.
        m_on_message = std::move(on_message);
        create_window();
        return Role::First;
    }

    void send(SecondInstanceMessage const& message) override
    {
        HWND window = nullptr;
        // The first instance takes the mutex before it creates its window, so a later one may look
        // too early. 40 looks with 39 pauses of 25 ms give it about a second.
        for (int look = 0; look < instance_window_lookups && !window; ++look) {
            if (look > 0)
                Sleep(instance_window_lookup_interval_ms);
            window = find_peer_window();
        }
        if (!window)
            return;
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        // Must come before the message: the first instance restores its window while handling it,
        // and Windows may deny it the foreground without this permission.
        if (process != 0)
            AllowSetForegroundWindow(process);
        std::string payload = bounded_second_instance_payload(message);
        COPYDATASTRUCT data {};
        data.dwData = current_kind;
        // The cast loses nothing, as the payload is at most 2 MiB. An empty payload goes as a null
        // pointer with size 0, which read_copy_data accepts.
        data.cbData = static_cast<DWORD>(payload.size());
        data.lpData = payload.empty() ? nullptr : payload.data();
        DWORD_PTR result = 0;
        // Answered, refused or timed out: the later instance ends all the same.
        SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL,
            instance_send_timeout_ms, &result);
    }

private:
    void create_window()
    {
        HINSTANCE const module = GetModuleHandleW(nullptr);
        WNDCLASSEXW window_class {};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = window_procedure;
        window_class.hInstance = module;
        window_class.lpszClassName = m_names.window_class.c_str();
        // Registered once per process; a second registration of the same
        // class fails harmlessly.
        RegisterClassExW(&window_class);
        // `this` travels as the creation parameter and is stored by the WM_CREATE case.
        m_window.reset(CreateWindowExW(instance_window_ex_style, m_names.window_class.c_str(), m_names.window_title.c_str(),
            0, 0, 0, 0, 0, nullptr, nullptr, module, this));
        if (m_window)
            SetWindowLongPtrW(m_window.get(), GWL_STYLE, static_cast<LONG_PTR>(instance_window_style));
    }

    // The first window of the guard's class and title that belongs to this
    // user in this session; windows of anyone else are passed over.
    HWND find_peer_window() const
    {
        HWND after = nullptr;
        while (HWND found = FindWindowExW(nullptr, after, m_names.window_class.c_str(), m_names.window_title.c_str())) {
            if (window_belongs_to_this_user(found))
                return found;
            // The next search resumes behind the rejected window; otherwise the same one would be
            // found forever.
            after = found;
        }
        return nullptr;
    }

    // Exceptions stop here, since they must not unwind through the system code that calls the
    // window procedure.
    void deliver(SecondInstanceMessage message) noexcept
    {
        if (!m_on_message)
            return;
        try {
            m_on_message(std::move(message));
        } catch (...) {
            // A failed restore of the main window changes nothing here.
        }
    }

    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept
    {
        switch (message) {
        case WM_CREATE: {
            auto const* create = reinterpret_cast<CREATESTRUCTW const*>(lparam);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
            return 0;
        }
        case WM_DESTROY:
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            return 0;
        case WM_COPYDATA: {
            // Null before WM_CREATE and after WM_DESTROY, so a message outside that span is
            // dropped.
            auto* self = reinterpret_cast<WindowChannel*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            auto const* data = reinterpret_cast<COPYDATASTRUCT const*>(lparam);
            if (self && data) {
                // The sender's data is valid only during this message; the decoded strings are
                // copies and may outlive it.
                if (auto decoded = read_copy_data(*data))
                    self->deliver(std::move(*decoded));
            }
            return 1;
        }
        default:
            return DefWindowProcW(window, message, wparam, lparam);
        }
    }

    InstanceNames m_names;
    UniqueHandle m_mutex;
    bool m_owner = false;
    UniqueWindow m_window;
    // Members are destroyed in reverse order, so without the reset in the destructor the callback
    // would go while the window could still receive.
    std::function<void(SecondInstanceMessage)> m_on_message;
};

}

InstanceNames instance_names(std::string_view identifier)
{
    std::wstring const base = to_wide(identifier);
    return InstanceNames { base + L"-sim", base + L"-sic", base + L"-siw" };
}

bool window_belongs_to_this_user(HWND window)
{
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    // Still 0 when the window has gone since it was found.
    if (process == 0)
        return false;
    DWORD own_session = 0;
    DWORD peer_session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &own_session) || !ProcessIdToSessionId(process, &peer_session)
        || own_session != peer_session)
        return false;
    UniqueHandle const peer(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process));
    if (!peer)
        return false;
    auto const peer_user = token_user(peer.get());
    // The emptiness check keeps two failed lookups from comparing equal and passing as the same
    // user.
    return !peer_user.empty() && peer_user == token_user(GetCurrentProcess());
}

std::optional<SecondInstanceMessage> read_copy_data(COPYDATASTRUCT const& data)
{
    if (data.dwData != current_kind && data.dwData != legacy_kind)
        return std::nullopt;
    if (data.cbData > 0 && !data.lpData)
        return std::nullopt;
    // The length comes from cbData, so the NULs between the pieces stay in the view.
    std::string_view const payload(static_cast<char const*>(data.lpData), data.cbData);
    return read_second_instance_payload(data.dwData, payload);
}

std::unique_ptr<InstanceChannel> make_window_channel(std::string_view identifier)
{
    return std::make_unique<WindowChannel>(identifier);
}

std::unique_ptr<InstanceChannel> make_session_channel(std::string_view identifier)
{
    return make_window_channel(identifier);
}

SecondInstanceMessage current_process_message()
{
    SecondInstanceMessage message;
    // With no buffer the result counts the terminating NUL, while the second call's does not: for
    // C:\work the size is 8 and the length 7.
    DWORD const size = GetCurrentDirectoryW(0, nullptr);
    if (size > 0) {
        std::wstring directory(size, L'\0');
        DWORD const length = GetCurrentDirectoryW(size, directory.data());
        // A length of `size` or more means the directory changed to a longer one between the
        // calls; the working directory then stays empty.
        if (length > 0 && length < size) {
            directory.resize(length);
            message.working_directory = from_wide(directory);
        }
    }
    message.arguments = process_arguments();
    return message;
}

}
