/*
 * Admits or refuses a download from its gesture, target and initiator, and words the French notice
 * for its end. install_downloads registers both with the application as callbacks. They hold their
 * own copies of the home origin and of the user's callback, so `home` need not outlive the call.
 */
#include "window/downloads.hpp"

#include "framework/application.hpp"
#include "url/url.hpp"

#include <algorithm>

namespace orvane {

namespace {

// A path as UTF-8 whatever the system's own narrow encoding.
std::string utf8_text(std::filesystem::path const& path)
{
    auto const text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The origin of the document behind an initiator address.
std::string initiator_origin(std::string_view address)
{
    auto const url = Url::parse(address);
    // An address that does not parse gets the text of an opaque origin, which no http or https
    // home origin equals.
    if (!url)
        return "null";
    return url->origin();
}

}

bool download_allowed(DownloadRequest const& request, std::string_view home_origin)
{
    if (!request.user_gesture)
        return false;
    // A blob: address carries the origin of the document that made it.
    auto const target = Url::parse(request.uri);
    // A blob: target is settled here by its own origin; the initiator is not consulted, even when
    // it is empty.
    if (target && target->scheme() == "blob")
        return target->origin() == home_origin;
    if (request.initiator.empty())
        return false;
    return initiator_origin(request.initiator) == home_origin;
}

DownloadNotice download_notice(DownloadOutcome const& outcome)
{
    auto const name = utf8_text(outcome.path.filename());
    if (!outcome.finished)
        return { "Échec du téléchargement", name.empty() ? "Le fichier n'a pas pu être enregistré." : name };
    return { "Téléchargement terminé", name + " — enregistré dans " + utf8_text(outcome.path.parent_path()) };
}

void install_downloads(Application& app, Url const& home, std::filesystem::path folder,
    std::function<void(DownloadNotice const&)> tell_user)
{
    app.set_download_handlers(
        [home_origin = home.origin()](DownloadRequest const& request) { return download_allowed(request, home_origin); },
        std::move(folder),
        [tell_user = std::move(tell_user)](DownloadOutcome const& outcome) {
            if (tell_user)
                tell_user(download_notice(outcome));
        });
}

}
