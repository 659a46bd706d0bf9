#pragma once

#include "base/result.hpp"
#include "base/unique_resource.hpp"

#include <string>
#include <string_view>
#include <windows.h>
#include <unknwn.h>
#include <wrl/client.h>

namespace orvane {

// COM objects are held by Microsoft::WRL::ComPtr (MinGW ships it) and by
// nothing else; these are the few things MinGW's ComPtr lacks.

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

// Asks a COM object for another of its interfaces, by IID: MinGW knows
// __uuidof (which ComPtr::As needs) only for the interfaces of its own
// headers. What is held in `out` before is let go first.
template<typename Interface>
HRESULT query(IUnknown* object, IID const& iid, Microsoft::WRL::ComPtr<Interface>& out)
{
    if (!object) {
        out.Reset();
        return E_POINTER;
    }
    return object->QueryInterface(iid, reinterpret_cast<void**>(out.ReleaseAndGetAddressOf()));
}

// The same, for a caller that needs only whether the object has it.
template<typename Interface>
Microsoft::WRL::ComPtr<Interface> query(IUnknown* object, IID const& iid)
{
    Microsoft::WRL::ComPtr<Interface> result;
    if (FAILED(query(object, iid, result)))
        return nullptr;
    return result;
}

// An HRESULT as an error value, naming the call that produced it and the
// code in hex: "CreateCoreWebView2Controller failed: 0x80070002".
Error hresult_error(std::string_view call, HRESULT code);
std::string hresult_text(HRESULT code);

void free_co_task_string(wchar_t* text);
// Text a COM or shell call allocated for the caller with CoTaskMemAlloc.
using UniqueCoTaskString = UniqueResource<NullEmptyTraits<wchar_t*, free_co_task_string>>;

// Such text in UTF-8; the buffer is freed.
std::string take_co_string(wchar_t* text);

}
