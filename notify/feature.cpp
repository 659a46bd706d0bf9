#include "notify/feature.hpp"

#include "base/random.hpp"
#include "framework/application.hpp"
#include "framework/task_pool.hpp"

#include "embedded/notification_replacement_script.hpp"
#include "orvane/build_config.hpp"

#include <array>
#include <cassert>
#include <charconv>
#include <cstring>
#include <limits>
#include <utility>

namespace orvane::notify {

namespace {

// The flag in the replacement script that lets its start-up check settle to
// "granted" without asking the shell. Only the Windows shell sets it. Here
// the check asks `is_permission_granted`, which answers true: a settled
// promise would run before the page's first script, so pages could never
// see the "default" that `Notification.permission` reads until the check
// has settled; the round trip keeps that state observable.
constexpr std::string_view granted_without_asking_flag = "__NOTIFICATION_GRANTED_WITHOUT_ASKING__";
constexpr std::string_view granted_without_asking = build::notifications_granted_without_asking ? "true" : "false";

constexpr std::string_view channel_prefix = "__CHANNEL__:";

// Uses four random bytes as the integer's bit pattern, so zero and negative ids can come out too.
// A failing random source is passed on as an error and no fixed id takes its place.
Result<std::int32_t> random_int32()
{
    std::array<std::uint8_t, 4> bytes {};
    if (auto filled = fill_random(bytes); !filled)
        return tl::unexpected(filled.error());
    std::int32_t value = 0;
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

// Accepts plain decimal digits up to 4294967295. "007" gives 7; "", "+7" and "7x" give nothing,
// and "4294967296" fails in from_chars as out of range.
std::optional<std::uint32_t> parse_uint32(std::string_view digits)
{
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::uint32_t value = 0;
    auto const [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// A string is quoted as it stands, other values as their JSON text, so the message shows what the
// page passed.
std::string invalid_channel_detail(Json const& value)
{
    std::string const text = value.is_string() ? value.get<std::string>() : to_json_text(value);
    return "invalid channel value `" + text + "`, expected a string in the `__CHANNEL__:ID` format";
}

}

// The state and services behind the commands. The identity strings carry no lock and `notify`
// reads them on a worker thread, so they are to be set before commands arrive.
struct NotificationFeature::Core {
    NotificationServices services;
    std::shared_ptr<NotificationState> state = std::make_shared<NotificationState>();
    std::unique_ptr<Deliveries> deliveries;
    std::string application_identifier;
    std::string product_name;

    Result<> notify(PageCall const& call);
    Result<> register_action_types(PageCall const& call);
    Result<> remove_active(PageCall const& call);
    Result<> register_listener(PageCall const& call);
    Result<> remove_listener(PageCall const& call);
};

// Validates the whole record before anything is delivered: a malformed `schedule` refuses the
// notification, even though the request built below takes no schedule.
Result<> NotificationFeature::Core::notify(PageCall const& call)
{
    auto options = required_argument(call, "options");
    if (!options)
        return tl::unexpected(options.error());
    auto record = parse_notification_record(**options, services.random_id);
    if (!record)
        return make_error(invalid_args_error("options", call.name, record.error().message));

    DeliveryRequest request;
    request.application_identifier = application_identifier;
    // Absent and null titles fall back to the product name; an empty string counts as given and is
    // kept.
    request.title = record->title ? *record->title : product_name;
    request.body = record->body.value_or("");
    request.icon = record->icon;
    request.sound = record->sound;
    // Only a response that has somewhere to go is waited for.
    request.mode = state->wants_responses() ? DeliveryMode::Waiting : DeliveryMode::Detached;

    // Stays null for a detached delivery, which has no listener to hand the record to.
    Json written;
    if (request.mode == DeliveryMode::Waiting) {
        // An action type id that was never registered is no error: the notification goes out
        // without buttons.
        if (record->action_type_id) {
            if (auto type = state->find_action_type(*record->action_type_id)) {
                for (auto const& action : type->actions)
                    request.buttons.push_back(Button { action.id, action.title });
            }
        }
        written = write_notification_record(*record);
    }

    auto executable = services.executable_path();
    if (!executable)
        return tl::unexpected(executable.error());
    auto started = deliveries->start(make_desktop_notification(request, *executable), request.mode, std::move(written), state);
    if (!started)
        return tl::unexpected(started.error());
    return {};
}

// Parsing comes first and stops at the first bad entry, so a faulty list leaves the registry as it
// was.
Result<> NotificationFeature::Core::register_action_types(PageCall const& call)
{
    auto value = required_argument(call, "types");
    if (!value)
        return tl::unexpected(value.error());
    auto types = parse_action_types(**value);
    if (!types)
        return make_error(invalid_args_error("types", call.name, types.error().message));
    return state->register_action_types(std::move(*types));
}

// The references are parsed only to refuse malformed ones; the ids themselves are dropped.
Result<> NotificationFeature::Core::remove_active(PageCall const& call)
{
    // Optional: absent or null means "all", which on this desktop is nothing.
    if (!call.args.is_object())
        return {};
    auto const it = call.args.find("notifications");
    if (it == call.args.end() || it->is_null())
        return {};
    if (auto references = parse_active_references(*it); !references)
        return make_error(invalid_args_error("notifications", call.name, references.error().message));
    return {};
}

// Nothing is registered until the event, the reference text and the channel have all been
// accepted. "__CHANNEL__:12" passes the text check; "__CHANNEL__:" fails for want of digits.
Result<> NotificationFeature::Core::register_listener(PageCall const& call)
{
    auto event = required_string_argument(call, "event");
    if (!event)
        return tl::unexpected(event.error());
    auto handler = required_argument(call, "handler");
    if (!handler)
        return tl::unexpected(handler.error());

    Json const& reference = **handler;
    auto const invalid = [&] { return make_error(invalid_args_error("handler", call.name, invalid_channel_detail(reference))); };
    if (!reference.is_string())
        return invalid();
    std::string_view const text = reference.get_ref<std::string const&>();
    // The order matters: substr throws when its start lies past the end, and a matching prefix
    // proves the text is long enough for the second call.
    if (text.substr(0, channel_prefix.size()) != channel_prefix || !parse_uint32(text.substr(channel_prefix.size())))
        return invalid();
    if (!call.channel)
        return invalid();
    auto channel = call.channel(text);
    if (!channel)
        return invalid();
    // The webview label is stored with the listener so that `on_document_replaced` can drop it
    // along with its page.
    return state->add_listener(std::move(*event), std::move(*channel), call.webview_label);
}

// Takes the bare channel number, not the prefixed text that `register_listener` expects. It
// succeeds without looking at whether a listener was there.
Result<> NotificationFeature::Core::remove_listener(PageCall const& call)
{
    auto event = required_string_argument(call, "event");
    if (!event)
        return tl::unexpected(event.error());
    auto value = required_argument(call, "channelId");
    if (!value)
        return tl::unexpected(value.error());
    Json const& id = **value;
    // True for signed and unsigned integers alike; a float such as 3.0 is refused.
    if (!id.is_number_integer())
        return make_error(invalid_args_error("channelId", call.name, invalid_type_detail(id, "a 32-bit unsigned integer")));
    // Values built in process may be signed even when positive.
    bool const fits = id.is_number_unsigned()
        ? id.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
        : id.get<std::int64_t>() >= 0 && id.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max();
    if (!fits) {
        return make_error(invalid_args_error("channelId", call.name,
            "invalid value: integer `" + id.dump() + "`, expected a 32-bit unsigned integer"));
    }
    // The range check above makes this lossless: 4294967295 fits in the signed 64-bit read and
    // then in 32 unsigned bits.
    state->remove_listener(*event, static_cast<std::uint32_t>(id.get<std::int64_t>()));
    return {};
}

// Defaults are filled in first, because both `Deliveries` and `Core` take their services from the
// completed set. The notifier and the executable path have no default and must be supplied.
NotificationFeature::NotificationFeature(NotificationServices services)
    : m_core(std::make_shared<Core>())
{
    if (!services.run_task)
        services.run_task = [](std::function<void()> task) { TaskPool::shared().post(std::move(task)); };
    if (!services.random_id)
        services.random_id = random_int32;
    assert(services.notifier && services.executable_path);
    // Has to come before the next line, which moves the services away.
    m_core->deliveries = std::make_unique<Deliveries>(services.notifier, services.run_task, services.delivery_limits);
    m_core->services = std::move(services);
}

void NotificationFeature::on_document_replaced(Application&, std::string const& webview_label)
{
    m_core->state->remove_page_listeners(webview_label);
}

Result<> NotificationFeature::initialize(Application& app, Json const&)
{
    auto const& config = app.config().config();
    set_identity(config.identifier, config.product_name);
    return {};
}

void NotificationFeature::set_identity(std::string application_identifier, std::string product_name)
{
    m_core->application_identifier = std::move(application_identifier);
    m_core->product_name = std::move(product_name);
}

std::vector<std::string> NotificationFeature::page_scripts(Application const&) const
{
    return { replacement_script() };
}

// Works on a copy of the embedded text and replaces each occurrence of the flag. The search
// resumes where the replacement starts, and it ends because neither literal contains the flag.
std::string NotificationFeature::replacement_script()
{
    std::string script(embedded::notification_replacement_script);
    for (auto at = script.find(granted_without_asking_flag); at != std::string::npos;
         at = script.find(granted_without_asking_flag, at)) {
        script.replace(at, granted_without_asking_flag.size(), granted_without_asking);
    }
    return script;
}

NotificationState& NotificationFeature::state()
{
    return *m_core->state;
}

Feature::Dispatch NotificationFeature::handle_command(Application&, PageCall& call)
{
    return dispatch(call);
}

namespace {

// One row of the command table. Rows with a `run` carry a null answer, so those commands resolve
// with null on success.
struct CommandEntry {
    using Command = Result<> (NotificationFeature::Core::*)(PageCall const&);
    std::string_view name;
    Command run;          // null: answers a constant
    Json answer;          // the success value
    bool on_pool;
};

// The listener commands are answered on the dispatching thread; the rest
// on the worker pool.
CommandEntry const* find_command(std::string_view name)
{
    using Core = NotificationFeature::Core;
    // Static, so the returned pointers stay valid for tasks that run later. In the
    // `is_permission_granted` row the first `true` is the answer, the second the pool flag.
    static CommandEntry const entries[] = {
        { "notify", &Core::notify, nullptr, true },
        { "request_permission", nullptr, "granted", true },
        { "is_permission_granted", nullptr, true, true },
        { "register_action_types", &Core::register_action_types, nullptr, true },
        { "remove_active", &Core::remove_active, nullptr, true },
        { "register_listener", &Core::register_listener, nullptr, false },
        { "remove_listener", &Core::remove_listener, nullptr, false },
    };
    for (auto const& entry : entries) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

}

Feature::CommandThread NotificationFeature::command_thread(std::string_view name) const
{
    // A name no entry knows is answered "not found" wherever it arrives.
    auto const* entry = find_command(name);
    return entry && !entry->on_pool ? CommandThread::Ui : CommandThread::Worker;
}

// For an unknown name the call is left untouched. Once a call is queued it has been moved from, so
// the caller must not use it after `Handled`.
Feature::Dispatch NotificationFeature::dispatch(PageCall& call)
{
    CommandEntry const* entry = find_command(call.name);
    if (!entry)
        return Dispatch::NotFound;

    // Holds `Core` by shared pointer to keep it alive until the task has run. Exceptions become
    // rejections here, since one leaving a noexcept function would end the process.
    auto run = [core = m_core, entry](PageCall& owned) noexcept {
        try {
            auto result = entry->run ? (core.get()->*(entry->run))(owned) : Result<> {};
            if (result)
                owned.responder.resolve(entry->answer);
            else
                owned.responder.reject(result.error().message);
        } catch (std::exception const& error) {
            owned.responder.reject(error.what());
        } catch (...) {
            owned.responder.reject("notification command failed");
        }
    };
    // A call already on a worker runs there, as a pool task would.
    if (!entry->on_pool || call.on_worker) {
        run(call);
        return Dispatch::Handled;
    }
    // std::function needs a copyable target, so the moved call sits behind a shared pointer
    // instead of inside the lambda.
    auto shared_call = std::make_shared<PageCall>(std::move(call));
    m_core->services.run_task([run, shared_call]() noexcept { run(*shared_call); });
    return Dispatch::Handled;
}

}
