#pragma once

#include "base/unique_resource.hpp"

#include <windows.h>

#include <cstdint>
#include <string_view>
#include <winstring.h>

namespace orvane {

inline void delete_hstring(HSTRING string) { WindowsDeleteString(string); }
// A Windows Runtime string; the null string is the empty text.
using UniqueHString = UniqueResource<NullEmptyTraits<HSTRING, delete_hstring>>;

// An owned copy of `text` in `out`.
inline HRESULT make_hstring(std::wstring_view text, UniqueHString& out)
{
    if (text.size() > UINT32_MAX) {
        out.reset();
        return E_INVALIDARG;
    }
    return WindowsCreateString(text.data(), static_cast<UINT32>(text.size()), out.put());
}

}
