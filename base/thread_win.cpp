#include "base/thread.hpp"

#include "base/handle_win.hpp"
#include "base/wide_win.hpp"

#include <cassert>
#include <process.h>
#include <utility>
#include <windows.h>

namespace orvane {

namespace {

// Static initialisation runs on the process's first thread.
DWORD const g_first_thread = GetCurrentThreadId();

// Lives on the heap because the new thread may read it after spawn has returned.
struct Start {
    std::string name;
    std::function<void()> body;
};

// Frees the Start when the body ends; an exception from the body meets noexcept and terminates the
// process.
unsigned __stdcall thread_main(void* raw) noexcept
{
    std::unique_ptr<Start> start(static_cast<Start*>(raw));
    if (!start->name.empty())
        set_current_thread_name(start->name);
    start->body();
    return 0;
}

// Thread descriptions exist from Windows 10 1607 on; older systems and
// runtimes without them simply keep unnamed threads.
template<typename Function>
Function kernel_function(char const* name)
{
    // Either module may hold the export. GetModuleHandleW adds no reference to the module, so
    // there is nothing to release.
    for (wchar_t const* module : { L"kernel32.dll", L"kernelbase.dll" }) {
        if (HMODULE handle = GetModuleHandleW(module)) {
            if (FARPROC found = GetProcAddress(handle, name))
                return reinterpret_cast<Function>(reinterpret_cast<void*>(found));
        }
    }
    return nullptr;
}

using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

}

NativeThread::NativeThread(NativeThread&& other) noexcept
    : m_handle(std::exchange(other.m_handle, 0))
    , m_joinable(std::exchange(other.m_joinable, false))
{
}

NativeThread& NativeThread::operator=(NativeThread&& other) noexcept
{
    // The target must have been joined or detached, or its open handle would be lost.
    assert(!m_joinable);
    m_handle = std::exchange(other.m_handle, 0);
    m_joinable = std::exchange(other.m_joinable, false);
    return *this;
}

NativeThread::~NativeThread()
{
    assert(!m_joinable);
}

Result<NativeThread> NativeThread::spawn(std::string name, std::size_t stack_size, std::function<void()> body)
{
    if (stack_size > UINT_MAX)
        return make_error("stack size too large");
    auto start = std::make_unique<Start>(Start { std::move(name), std::move(body) });
    // The size is a reservation, like a POSIX thread's stack size, not the
    // memory committed up front.
    UniqueHandle handle(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, static_cast<unsigned>(stack_size), thread_main,
        start.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr)));
    if (!handle) {
        DWORD const code = GetLastError();
        return make_error(system_error_text(code) + " (os error " + std::to_string(code) + ")");
    }
    start.release();
    NativeThread thread;
    // The portable object keeps the handle as a number; each way out of it
    // (join, detach) takes it back into an owner.
    thread.m_handle = reinterpret_cast<std::uintptr_t>(handle.release());
    thread.m_joinable = true;
    return thread;
}

void NativeThread::join()
{
    assert(m_joinable);
    UniqueHandle const handle(reinterpret_cast<HANDLE>(std::exchange(m_handle, 0)));
    WaitForSingleObject(handle.get(), INFINITE);
    m_joinable = false;
}

void NativeThread::detach()
{
    assert(m_joinable);
    // Closing the handle lets the thread run on by itself.
    UniqueHandle const handle(reinterpret_cast<HANDLE>(std::exchange(m_handle, 0)));
    m_joinable = false;
}

void set_current_thread_name(std::string_view name)
{
    // The lookup runs once, on the first call; a null result is kept too, and naming then does
    // nothing.
    static auto const set_description = kernel_function<SetDescription>("SetThreadDescription");
    if (set_description)
        set_description(GetCurrentThread(), to_wide(name.substr(0, 15)).c_str());
}

std::string current_thread_name()
{
    if (GetCurrentThreadId() == g_first_thread)
        return "main";
    static auto const get_description = kernel_function<GetDescription>("GetThreadDescription");
    PWSTR description = nullptr;
    HRESULT const got = get_description ? get_description(GetCurrentThread(), &description) : E_NOTIMPL;
    UniqueLocalMemory const owned(description);
    std::string const name = SUCCEEDED(got) && description ? from_wide(description) : std::string();
    return name.empty() ? "unnamed" : name;
}

std::size_t current_thread_stack_size()
{
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    // The limits span the whole reserved range, not just the pages committed so far.
    GetCurrentThreadStackLimits(&low, &high);
    return static_cast<std::size_t>(high - low);
}

}
