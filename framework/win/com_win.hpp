#pragma once

#include "base/com_object_win.hpp"
#include "base/result.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <windows.h>
#include <unknwn.h>
#include <wrl/client.h>

namespace orvane::win {

// An HRESULT as an error value, naming the call that produced it and the
// code in hex: "CreateCoreWebView2Controller failed: 0x80070002".
Error hresult_error(std::string_view call, HRESULT code);
std::string hresult_text(HRESULT code);

// The text the shell received from WebView2 or the shell API in a buffer the
// callee allocated with CoTaskMemAlloc, in UTF-8; the buffer is freed.
std::string take_co_string(wchar_t* text);

// Asks a COM object for another of its interfaces.
template<typename Interface>
Microsoft::WRL::ComPtr<Interface> query(IUnknown* object, IID const& iid)
{
    Microsoft::WRL::ComPtr<Interface> result;
    if (!object || FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(result.GetAddressOf()))))
        return nullptr;
    return result;
}

// Owns one kernel, user or GDI handle and closes it with Close.
template<typename Handle, auto Close, Handle Invalid = Handle {}>
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(Handle handle)
        : m_handle(handle)
    {
    }
    UniqueHandle(UniqueHandle&& other) noexcept
        : m_handle(std::exchange(other.m_handle, Invalid))
    {
    }
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.m_handle, Invalid));
        return *this;
    }
    UniqueHandle(UniqueHandle const&) = delete;
    UniqueHandle& operator=(UniqueHandle const&) = delete;
    ~UniqueHandle() { reset(); }

    Handle get() const { return m_handle; }
    explicit operator bool() const { return m_handle != Invalid; }
    Handle release() { return std::exchange(m_handle, Invalid); }
    void reset(Handle handle = Invalid)
    {
        if (m_handle != Invalid)
            Close(m_handle);
        m_handle = handle;
    }

private:
    Handle m_handle = Invalid;
};

inline void close_module(HMODULE module) { FreeLibrary(module); }
inline void destroy_icon(HICON icon) { DestroyIcon(icon); }
inline void delete_gdi_object(HGDIOBJ object) { DeleteObject(object); }
inline void destroy_window(HWND window) { DestroyWindow(window); }

using UniqueModule = UniqueHandle<HMODULE, close_module>;
using UniqueIcon = UniqueHandle<HICON, destroy_icon>;
using UniqueBitmap = UniqueHandle<HGDIOBJ, delete_gdi_object>;
using UniqueWindow = UniqueHandle<HWND, destroy_window>;

// Takes over the one reference a COM object was made or handed out with.
// MinGW's ComPtr::Attach adds a reference of its own (the Windows SDK's does
// not), so it cannot take one over: the object would never be freed.
template<typename Interface>
Microsoft::WRL::ComPtr<Interface> adopt(Interface* object)
{
    Microsoft::WRL::ComPtr<Interface> held;
    *held.GetAddressOf() = object;
    return held;
}

// A COM object implementing one WebView2 handler interface (a single Invoke
// method) with a function. Handlers hold what they need by value; a call
// that throws is refused with E_FAIL instead of unwinding into WebView2.
template<typename Interface, IID const* Iid, typename... Args>
class Handler final : public ComObject<Interface, Iid> {
public:
    using Function = std::function<HRESULT(Args...)>;

    static Interface* make(Function function) { return new Handler(std::move(function)); }

    HRESULT STDMETHODCALLTYPE Invoke(Args... args) noexcept override
    {
        try {
            return m_function(args...);
        } catch (...) {
            return E_FAIL;
        }
    }

private:
    explicit Handler(Function function)
        : m_function(std::move(function))
    {
    }
    Function m_function;
};

}
