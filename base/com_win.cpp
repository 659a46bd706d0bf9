#include "base/com_win.hpp"

#include "base/wide_win.hpp"

#include <cstdio>
#include <objbase.h>

namespace orvane {

std::string hresult_text(HRESULT code)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
    return text;
}

Error hresult_error(std::string_view call, HRESULT code)
{
    return Error { std::string(call) + " failed: " + hresult_text(code) };
}

void free_co_task_string(wchar_t* text)
{
    CoTaskMemFree(text);
}

std::string take_co_string(wchar_t* text)
{
    UniqueCoTaskString const owned(text);
    return owned ? from_wide(owned.get()) : std::string();
}

}
