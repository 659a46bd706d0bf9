#pragma once

#include "base/com_object_win.hpp"
#include "base/com_win.hpp"
#include "base/handle_win.hpp"

#include <functional>
#include <utility>
#include <windows.h>
#include <unknwn.h>

namespace orvane::win {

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
