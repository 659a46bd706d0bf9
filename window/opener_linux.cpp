#include "window/opener.hpp"

#include <gio/gio.h>
#include <string>

namespace orvane {

Result<> OpenerFeature::open_address(std::string_view target, std::optional<std::string_view>)
{
    std::string const uri(target);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        std::string message = error ? error->message : "launch failed";
        if (error)
            g_error_free(error);
        return make_error(message);
    }
    return {};
}

}
