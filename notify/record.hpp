#pragma once

#include "base/json.hpp"
#include "base/result.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvane::notify {

// When a page asked the notification to appear. Parsed and kept so it can be
// echoed back; this desktop shows every notification at once.
struct ScheduleAt {
    std::string date;   // the date-time text as the page sent it
    bool repeating = false;
    bool allow_while_idle = false;
};

struct ScheduleInterval {
    // year, month, day, weekday, hour, minute, second; each optional.
    std::vector<std::pair<std::string, std::int64_t>> fields;
    bool allow_while_idle = false;
};

struct ScheduleEvery {
    std::string interval;   // "year", "month", "twoWeeks", "week", "day", "hour", "minute", "second"
    std::int64_t count = 0;
    bool allow_while_idle = false;
};

using Schedule = std::variant<ScheduleAt, ScheduleInterval, ScheduleEvery>;

struct Attachment {
    std::string id;
    std::string url;
};

// The record a page passes as `options` of `notify`.
struct NotificationRecord {
    std::int32_t id = 0;
    std::optional<std::string> channel_id;
    std::optional<std::string> title;
    std::optional<std::string> body;
    std::optional<Schedule> schedule;
    std::optional<std::string> large_body;
    std::optional<std::string> summary;
    std::optional<std::string> action_type_id;
    std::optional<std::string> group;
    bool group_summary = false;
    std::optional<std::string> sound;
    std::vector<std::string> inbox_lines;
    std::optional<std::string> icon;
    std::optional<std::string> large_icon;
    std::optional<std::string> icon_color;
    std::vector<Attachment> attachments;
    Json extra = Json::object();
    bool ongoing = false;
    bool auto_cancel = false;
    bool silent = false;
    std::optional<std::int64_t> when;
    bool uses_chronometer = false;
    bool chronometer_count_down = false;
};

// Lists in a record are bounded: their content is ignored on this desktop but
// echoed into every action message, so an unbounded list would only cost
// memory and bridge traffic.
inline constexpr std::size_t max_record_list_length = 1000;

// Reads a record strictly: exact JSON types, unknown keys ignored, lists
// bounded. `fresh_id` supplies the id when the record has none. The error
// text is the detail of the bridge's argument error: it names the key (as a
// dotted path) and the expected type.
Result<NotificationRecord> parse_notification_record(Json const& value, std::function<Result<std::int32_t>()> const& fresh_id);

// Writes a record with all 23 keys, absent values as null. Objects come out
// with their keys in ascending byte order.
Json write_notification_record(NotificationRecord const& record);

// The text form of a page Date (its JSON form, ISO 8601 with a time zone),
// and RFC 3339 date-times in general, including the six-digit signed years a
// page writes for dates outside 0000-9999.
bool is_date_time_text(std::string_view text);

struct Action {
    std::string id;
    std::string title;
    bool requires_authentication = false;
    bool foreground = false;
    bool destructive = false;
    bool input = false;
    std::optional<std::string> input_button_title;
    std::optional<std::string> input_placeholder;
};

struct ActionType {
    std::string id;
    std::vector<Action> actions;
    std::optional<std::string> hidden_previews_body_placeholder;
    bool custom_dismiss_action = false;
    bool allow_in_car_play = false;
    bool hidden_previews_show_title = false;
    bool hidden_previews_show_subtitle = false;
};

// The `types` argument of `register_action_types`.
Result<std::vector<ActionType>> parse_action_types(Json const& value);

// The `notifications` argument of `remove_active`: a list whose items are
// objects with an integer `id`, or one-element arrays holding that integer.
Result<std::vector<std::int32_t>> parse_active_references(Json const& value);

}
