#include "framework/gtk/downloads_gtk.hpp"

#include "framework/download_file.hpp"
#include "framework/gtk/web_view_gtk.hpp"

#include <filesystem>
#include <functional>
#include <libsoup/soup.h>
#include <optional>
#include <system_error>

namespace orvane::gtk {

namespace {

// An allowed download until it ends: where it goes and whom to tell.
struct DownloadWatch {
    std::filesystem::path folder;
    std::function<void(DownloadOutcome const&)> done;
    std::filesystem::path path;
    bool failed = false;
};

gboolean on_decide_destination(WebKitDownload* download, char const* suggested, gpointer data) noexcept
{
    auto* watch = static_cast<DownloadWatch*>(data);
    std::error_code error;
    std::filesystem::create_directories(watch->folder, error);
    watch->path = free_download_path(watch->folder, download_file_name(suggested ? suggested : ""),
        [](std::filesystem::path const& path) {
            std::error_code ignored;
            return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
        });
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, watch->path.c_str());
    return TRUE;
}

void on_download_failed(WebKitDownload*, GError*, gpointer data) noexcept
{
    static_cast<DownloadWatch*>(data)->failed = true;
}

void on_download_finished(WebKitDownload*, gpointer data) noexcept
{
    auto* watch = static_cast<DownloadWatch*>(data);
    if (watch->done)
        watch->done(DownloadOutcome { !watch->failed, watch->path });
}

gboolean on_refused_destination(WebKitDownload* download, char const*, gpointer) noexcept
{
    webkit_download_cancel(download);
    return TRUE;
}

// A refused download is cancelled when it asks for a destination, not as it
// starts: WebKitGTK 2.52's network process can corrupt its heap when a
// download is cancelled while it is still being set up, and every later load
// of the session fails with it. When it asks for a destination it is set up,
// and nothing is written until one is given.
void refuse_download(WebKitDownload* download)
{
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_refused_destination), nullptr);
}

// A download nobody can account for (no web view, or one the shell does not
// know) is refused before it writes anything.
void on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer) noexcept
{
    auto* impl = GtkWebViewImpl::from(webkit_download_get_web_view(download));
    if (!impl) {
        refuse_download(download);
        return;
    }
    impl->on_download_started(download);
}

}

void watch_downloads(WebKitNetworkSession* session)
{
    g_signal_connect(session, "download-started", G_CALLBACK(on_download_started), nullptr);
}

// Refused downloads are cancelled once they ask for a destination; allowed
// ones get a fresh file in the download folder and report how they ended.
void GtkWebViewImpl::on_download_started(WebKitDownload* download)
{
    WebKitURIRequest* request = webkit_download_get_request(download);
    char const* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    DownloadRequest asked;
    asked.uri = uri ? uri : "";
    SoupMessageHeaders* headers = request ? webkit_uri_request_get_http_headers(request) : nullptr;
    if (char const* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr)
        asked.initiator = referrer;
    // WebKitGTK reports the gesture with each navigation: no input is counted.
    asked.user_gesture = m_gestures.download_has_gesture(asked.uri, std::nullopt);
    if (!m_spec.decide_download || m_spec.download_folder.empty() || !m_spec.decide_download(asked)) {
        refuse_download(download);
        return;
    }
    auto* watch = new DownloadWatch { m_spec.download_folder, m_spec.on_download_done, {}, false };
    g_object_set_data_full(G_OBJECT(download), "orvane-download", watch,
        [](gpointer data) { delete static_cast<DownloadWatch*>(data); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), watch);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), watch);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), watch);
}

}
