/*
 * Serves the application's embedded files to its web views over a private URI scheme.
 * install_local_content checks that the table yields a root page, then registers a handler. For
 * each request the handler posts a task to the shared pool, where answer works out the allowed
 * origin from the page address, looks the asset up and calls the responder once. Failures,
 * exceptions included, become a 500 with a text body. Handler and tasks share the table through a
 * shared_ptr, which keeps it alive until the last task is done.
 */
#include "assets/local_content.hpp"

#include "assets/asset.hpp"
#include "framework/application.hpp"
#include "framework/task_pool.hpp"
#include "url/url.hpp"

#include <cassert>
#include <exception>
#include <memory>
#include <utility>

namespace orvane {

namespace {

SchemeResponse error_response(std::string_view window_origin, std::string message)
{
    SchemeResponse response;
    response.status = 500;
    response.headers = { { "Content-Type", "text/plain" }, { "Access-Control-Allow-Origin", std::string(window_origin) } };
    response.body = std::move(message);
    return response;
}

// Runs on a pool thread: whatever happens, the request gets exactly one answer.
void answer(AssetTable const& table, SchemeRequest const& request, SchemeForm form,
    SchemeResponder const& respond) noexcept
{
    // Set before the try so that both catch blocks have an origin to send, even when computing it
    // is what threw.
    std::string origin = "null";
    SchemeResponse response;
    try {
        origin = requesting_window_origin(request.page_uri, form);
        response = handle_local_content_request(table, request.uri, origin);
    } catch (std::exception const& error) {
        response = error_response(origin, error.what());
    } catch (...) {
        response = error_response(origin, "local content request failed");
    }
    // Kept apart from the block above: an exception out of respond must not lead to a second
    // answer.
    try {
        respond(std::move(response));
    } catch (...) {
        // The responder owns delivery; nothing is left to answer with.
    }
}

}

std::string requesting_window_origin(std::string_view page_uri, SchemeForm form)
{
    auto const url = Url::parse(page_uri);
    if (!url || url->scheme() == "data")
        return "null";
    if (url->scheme() != "http" && url->scheme() != "https")
        return (form == SchemeForm::Https ? "https://" : "http://") + url->scheme() + ".localhost";
    std::string origin = url->scheme() + "://" + url->host().value_or("");
    if (url->port())
        origin += ":" + std::to_string(*url->port());
    return origin;
}

std::string local_content_internal_address(std::string_view address)
{
    std::string const host_prefix = std::string(local_content_scheme) + ".";
    for (std::string_view const scheme : { "http://", "https://" }) {
        if (address.starts_with(scheme) && address.substr(scheme.size()).starts_with(host_prefix))
            return std::string(local_content_scheme) + "://" + std::string(address.substr(scheme.size() + host_prefix.size()));
    }
    return std::string(address);
}

SchemeResponse handle_local_content_request(AssetTable const& table, std::string_view address,
    std::string_view window_origin)
{
    address = address.substr(0, address.find_first_of("?#"));
    // Any other form of address asks for the root.
    std::string_view const path =
        address.starts_with(local_content_root) ? address.substr(local_content_root.size()) : std::string_view();

    auto asset = get_asset(table, path);
    if (!asset)
        return error_response(window_origin, asset.error().message);

    SchemeResponse response;
    response.status = 200;
    response.headers = { { "Access-Control-Allow-Origin", std::string(window_origin) },
        { "Content-Type", std::move(asset->content_type) } };
    if (asset->content_security_policy)
        response.headers.emplace_back("Content-Security-Policy", std::move(*asset->content_security_policy));
    response.body = std::move(asset->bytes);
    return response;
}

SchemeHandler make_local_content_handler(std::shared_ptr<AssetTable const> table, SchemeForm form)
{
    assert(table);
    return [table = std::move(table), form](SchemeRequest request, SchemeResponder respond) {
        // Each task takes its own reference to the table, so a queued one can outlive the handler.
        auto task = [table, form, request = std::move(request), respond = std::move(respond)] {
            answer(*table, request, form, respond);
        };
        TaskPool::shared().post(std::move(task));
    };
}

Result<> install_local_content(Application& app, SchemeForm form)
{
    // The handler may run after the application is gone (tasks still queued
    // on the process-wide pool), so it keeps its own copy of the table; the
    // compressed bytes themselves are static.
    auto const table = std::make_shared<AssetTable const>(app.config().assets());
    // Probed before registration, so on failure the application is left without the scheme.
    if (auto const root = get_asset(*table, ""); !root)
        return make_error("local content: " + root.error().message);

    app.add_uri_scheme(std::string(local_content_scheme), make_local_content_handler(table, form));
    return {};
}

}
