/*
 * Serves the page commands open_url, open_path and reveal_item_in_dir and passes their targets on
 * to the desktop launcher. handle_command claims a call by its name and posts it to the task pool.
 * There the arguments are read, the target is checked against the scope and the launcher runs; the
 * outcome resolves or rejects the call's responder. open_address is the native way in: it reaches
 * the same launcher without the scope, which binds page commands only.
 */
#include "window/opener.hpp"

#include "framework/task_pool.hpp"

#include "embedded/link_handoff_script.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>

namespace orvane {

namespace {

// The value of `with` that names the engine's own browser: it counts as no
// program, so the desktop's default handler is used.
constexpr std::string_view in_app_browser = "inAppBrowser";

bool any_matches(std::vector<Glob> const& patterns, std::string_view text)
{
    return std::any_of(patterns.begin(), patterns.end(), [&](Glob const& glob) { return glob.matches(text); });
}

bool admits(std::vector<Glob> const& allow, std::vector<Glob> const& deny, std::string_view target)
{
    if (any_matches(deny, target))
        return false;
    return any_matches(allow, target);
}

// `with`: absent or null means no program, like "inAppBrowser".
Result<std::optional<std::string>> optional_program(PageCall const& call)
{
    // Arguments that are not an object count as having no `with`, not as an error.
    if (!call.args.is_object())
        return std::optional<std::string> {};
    auto const found = call.args.find("with");
    if (found == call.args.end() || found->is_null())
        return std::optional<std::string> {};
    if (!found->is_string())
        return make_error(invalid_args_error("with", call.name, invalid_type_detail(*found, "a string")));
    auto program = found->get<std::string>();
    if (program == in_app_browser)
        return std::optional<std::string> {};
    return std::optional<std::string> { std::move(program) };
}

// The first item that is not a string fails the whole list. An empty array is valid and gives an
// empty list, for which reveal_paths succeeds without showing anything.
Result<std::vector<std::string>> required_string_list(PageCall const& call, std::string_view key)
{
    auto value = required_argument(call, key);
    if (!value)
        return tl::unexpected(value.error());
    if (!(*value)->is_array())
        return make_error(invalid_args_error(key, call.name, invalid_type_detail(**value, "a sequence")));
    std::vector<std::string> list;
    for (auto const& item : **value) {
        if (!item.is_string())
            return make_error(invalid_args_error(key, call.name, invalid_type_detail(item, "a string")));
        list.push_back(item.get<std::string>());
    }
    return list;
}

}

bool OpenerScope::admits_url(std::string_view url) const
{
    return admits(allow_urls, deny_urls, url);
}

bool OpenerScope::admits_path(std::string_view path) const
{
    return admits(allow_paths, deny_paths, path);
}

std::string not_allowed_to_open_error(std::string_view what, std::string_view target,
    std::optional<std::string_view> program)
{
    std::string message = "Not allowed to open " + std::string(what) + " " + std::string(target);
    if (program)
        message += " with " + std::string(*program);
    return message;
}

OpenerFeature::OpenerFeature(std::unique_ptr<DesktopLauncher> desktop, OpenerScope scope)
    : m_desktop(std::move(desktop))
    , m_scope(std::move(scope))
{
    assert(m_desktop);
}

OpenerFeature::~OpenerFeature() = default;

std::vector<std::string> OpenerFeature::page_scripts(Application const&) const
{
    return { std::string(embedded::link_handoff_script) };
}

Result<> OpenerFeature::open_address(std::string_view target, std::optional<std::string_view> program)
{
    return m_desktop->open_address(target, program);
}

// `key` is both the name of the argument and the choice of patterns: "url" uses the URL lists,
// anything else the path lists.
Result<Json> OpenerFeature::open_command(PageCall const& call, std::string_view key)
{
    auto target = required_string_argument(call, key);
    if (!target)
        return tl::unexpected(target.error());
    // Read before the scope check so that a refusal can name the program.
    auto program = optional_program(call);
    if (!program)
        return tl::unexpected(program.error());
    bool const admitted = key == "url" ? m_scope.admits_url(*target) : m_scope.admits_path(*target);
    if (!admitted)
        return make_error(not_allowed_to_open_error(key, *target, *program));
    auto opened = m_desktop->open_address(*target, *program);
    if (!opened)
        return tl::unexpected(opened.error());
    return Json(nullptr);
}

Result<> OpenerFeature::reveal_paths(std::vector<std::string> const& paths)
{
    // A first pass checks every path before the second shows any, so one refused path means no
    // window opens for the others.
    for (auto const& path : paths) {
        std::filesystem::path const item(path);
        // A bare name such as "a.txt" has an empty parent, and a root is its own parent; neither
        // has a folder to show it in.
        if (item.parent_path().empty() || item.parent_path() == item)
            return make_error("Path doesn't have a parent: " + path);
        if (!m_scope.admits_path(path))
            return make_error(not_allowed_to_open_error("path", path, std::nullopt));
    }
    for (auto const& path : paths) {
        // The first failure ends the loop; items shown before it stay shown.
        auto revealed = m_desktop->reveal(path);
        if (!revealed)
            return revealed;
    }
    return {};
}

Feature::Dispatch OpenerFeature::handle_command(Application&, PageCall& call)
{
    // Other names leave before `call` is moved from, so the caller still has it intact.
    if (call.name != "open_url" && call.name != "open_path" && call.name != "reveal_item_in_dir")
        return Dispatch::NotFound;

    // Launching and the file manager may block: the work runs on the pool
    // and answers from there.
    auto task = [this, call = std::make_shared<PageCall>(std::move(call))]() {
        // The closure holds the PageCall by shared pointer, so it stays copyable and its const
        // call operator can still use a mutable responder.
        Result<Json> result;
        if (call->name == "reveal_item_in_dir") {
            auto paths = required_string_list(*call, "paths");
            if (!paths)
                result = tl::unexpected(paths.error());
            else if (auto revealed = reveal_paths(*paths); !revealed)
                result = tl::unexpected(revealed.error());
            else
                result = Json(nullptr);
        } else {
            result = open_command(*call, call->name == "open_url" ? "url" : "path");
        }
        if (result)
            call->responder.resolve(std::move(*result));
        else
            call->responder.reject(result.error().message);
    };
    // The task holds a plain `this`, so the feature must outlive it.
    TaskPool::shared().post(std::move(task));
    return Dispatch::Handled;
}

}
