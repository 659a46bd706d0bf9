/*
 * Converts notification data between page JSON and typed records, checking types strictly on the
 * way in. Parsing goes top down: a reader wraps one JSON object together with its path, helpers
 * fetch typed members through it, and the first failure travels back up as an error naming the
 * exact member. Two macros carry that early return, so a parser either yields a complete value or
 * an error, never a half-filled record. Writing goes the other way and emits a fixed set of keys.
 * The readers refer to the caller's JSON without copying it, so that JSON must outlive them.
 */
#include "notify/record.hpp"

#include "framework/ipc.hpp"
#include "url/url.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace orvane::notify {

namespace {

// Reads members of one JSON object with exact types. Errors name the member
// by its dotted path from the record's root ("schedule.at.date").
class ObjectReader {
public:
    ObjectReader(Json const& object, std::string path)
        : m_object(object)
        , m_path(std::move(path))
    {
    }

    // The root reader has an empty path, so its members are named by the bare key, as in "title";
    // a reader at "schedule.at" gives "schedule.at.date".
    std::string path_of(std::string_view key) const
    {
        return m_path.empty() ? std::string(key) : m_path + "." + std::string(key);
    }

    // The member, or nullptr when absent.
    Json const* find(std::string_view key) const
    {
        auto const it = m_object.find(key);
        return it == m_object.end() ? nullptr : &*it;
    }

    // Absent or null: empty. Any other non-string is an error.
    Result<std::optional<std::string>> optional_string(std::string_view key) const;
    // Null is a wrong type here, not a missing field, so the two cases give different errors.
    Result<std::string> required_string(std::string_view key) const;
    // Absent: false. Null or any other non-boolean is an error.
    Result<bool> defaulted_bool(std::string_view key) const;
    // Absent or null: empty. A value that is present must be an integer within the signed 64-bit
    // range.
    Result<std::optional<std::int64_t>> optional_int64(std::string_view key) const;
    Result<std::int64_t> required_int64(std::string_view key) const;

private:
    // A reference, not a copy: a reader must not be used after the JSON it was made from is gone.
    Json const& m_object;
    std::string m_path;
};

Error type_error(Json const& value, std::string_view expected, std::string const& path)
{
    return Error { "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected) + " for key `" + path + "`" };
}

Error missing_error(std::string const& path)
{
    return Error { "missing field `" + path + "`" };
}

// Accepts integers only; a float such as 1.0 is a type error, even with a whole value.
Result<std::int64_t> read_int64(Json const& value, std::string const& path)
{
    // Asked first because nlohmann also reports unsigned values as integers. Without this branch
    // 9223372036854775808 would be read as signed and turn negative.
    if (value.is_number_unsigned()) {
        auto const number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return tl::unexpected(Error { "invalid value: integer `" + value.dump() + "`, expected a 64-bit signed integer for key `" + path + "`" });
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    return tl::unexpected(type_error(value, "an integer", path));
}

// Accepts -2147483648 to 2147483647. A float is reported as a wrong type, an integer outside the
// range as a wrong value.
Result<std::int32_t> read_int32(Json const& value, std::string const& path)
{
    if (!value.is_number_integer())
        return tl::unexpected(type_error(value, "a 32-bit signed integer", path));
    // The two storage kinds are compared separately: read as signed, the unsigned value
    // 18446744073709551615 would become -1 and pass the range check.
    bool const fits = value.is_number_unsigned()
        ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
        : value.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min()
            && value.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
    if (!fits)
        return tl::unexpected(Error { "invalid value: integer `" + value.dump() + "`, expected a 32-bit signed integer for key `" + path + "`" });
    return static_cast<std::int32_t>(value.get<std::int64_t>());
}

Result<std::optional<std::string>> ObjectReader::optional_string(std::string_view key) const
{
    Json const* value = find(key);
    // Only absent and null give an empty result; an empty string is a value and is kept as one.
    if (!value || value->is_null())
        return std::optional<std::string>();
    if (!value->is_string())
        return tl::unexpected(type_error(*value, "a string", path_of(key)));
    return std::optional<std::string>(value->get<std::string>());
}

Result<std::string> ObjectReader::required_string(std::string_view key) const
{
    Json const* value = find(key);
    if (!value)
        return tl::unexpected(missing_error(path_of(key)));
    if (!value->is_string())
        return tl::unexpected(type_error(*value, "a string", path_of(key)));
    return value->get<std::string>();
}

Result<bool> ObjectReader::defaulted_bool(std::string_view key) const
{
    Json const* value = find(key);
    if (!value)
        return false;
    if (!value->is_boolean())
        return tl::unexpected(type_error(*value, "a boolean", path_of(key)));
    return value->get<bool>();
}

Result<std::optional<std::int64_t>> ObjectReader::optional_int64(std::string_view key) const
{
    Json const* value = find(key);
    if (!value || value->is_null())
        return std::optional<std::int64_t>();
    auto number = read_int64(*value, path_of(key));
    if (!number)
        return tl::unexpected(number.error());
    return std::optional<std::int64_t>(*number);
}

// Unlike the optional form, null is passed on to `read_int64` and comes back as a type error.
Result<std::int64_t> ObjectReader::required_int64(std::string_view key) const
{
    Json const* value = find(key);
    if (!value)
        return tl::unexpected(missing_error(path_of(key)));
    return read_int64(*value, path_of(key));
}

// Checks that the value is an object and returns a reader over it.
Result<ObjectReader> object_reader(Json const& value, std::string path, std::string_view expected)
{
    // The record's root has no path of its own, so the message calls it "options", the argument it
    // arrives in.
    if (!value.is_object())
        return tl::unexpected(type_error(value, expected, path.empty() ? "options" : path));
    return ObjectReader(value, std::move(path));
}

// Checks that the value is an array within the record's list bound.
Result<> check_list(Json const& value, std::string const& path, std::string_view expected)
{
    if (!value.is_array())
        return tl::unexpected(type_error(value, expected, path));
    // Checked before the items are looked at, so an overlong list is refused without copying one
    // of them.
    if (value.size() > max_record_list_length) {
        return tl::unexpected(Error { "invalid length " + std::to_string(value.size()) + ", expected at most "
            + std::to_string(max_record_list_length) + " items for key `" + path + "`" });
    }
    return {};
}

// Gives "attachments[2]" for index 2; a reader made with that path then names members as
// "attachments[2].url". Indexes count from zero.
std::string item_path(std::string const& path, std::size_t index)
{
    return path + "[" + std::to_string(index) + "]";
}

// Evaluates the expression once, returns its error from the enclosing function, and otherwise
// binds `name` to the value inside the stored result. It expands to several statements and
// declares two names, so it needs a braced block and a name not yet used in that scope.
#define TRY_LET(name, expression)                   \
    auto name##_result = (expression);                \
    if (!name##_result)                               \
        return tl::unexpected(name##_result.error()); \
    auto& name = *name##_result

// Assigns on success and returns the error otherwise, leaving the target unchanged. The do-while
// makes it a single statement, which lets it stand under an `if` without braces, as the record
// parser uses it.
#define TRY_ASSIGN(target, expression)                 \
    do {                                               \
        auto try_result_ = (expression);               \
        if (!try_result_)                              \
            return tl::unexpected(try_result_.error()); \
        target = std::move(*try_result_);              \
    } while (false)

// The single key selects the kind and its value holds the fields: `{"every": {"interval": "day",
// "count": 2}}` becomes a `ScheduleEvery`. Errors inside it are named from "schedule.every" on.
Result<Schedule> read_schedule(Json const& value, std::string const& path)
{
    if (!value.is_object())
        return tl::unexpected(type_error(value, "a schedule object", path));
    // Refuses both an empty object and one with two kinds. It also makes the `begin()` below point
    // at a real entry.
    if (value.size() != 1)
        return tl::unexpected(Error { "invalid value: expected exactly one of `at`, `interval`, `every` for key `" + path + "`" });
    auto const entry = value.begin();
    std::string const kind = entry.key();
    Json const& body = entry.value();
    std::string const inner_path = path + "." + kind;
    if (kind == "at") {
        TRY_LET(reader, object_reader(body, inner_path, "an object"));
        ScheduleAt at;
        TRY_ASSIGN(at.date, reader.required_string("date"));
        // The date is only checked, not converted; the record keeps the text as the page wrote it.
        if (!is_date_time_text(at.date))
            return tl::unexpected(Error { "invalid value: string " + to_json_text(at.date) + ", expected a date-time for key `" + reader.path_of("date") + "`" });
        TRY_ASSIGN(at.repeating, reader.defaulted_bool("repeating"));
        TRY_ASSIGN(at.allow_while_idle, reader.defaulted_bool("allowWhileIdle"));
        return Schedule(std::move(at));
    }
    if (kind == "interval") {
        TRY_LET(reader, object_reader(body, inner_path, "an object"));
        ScheduleInterval interval;
        Json const* fields = reader.find("interval");
        if (!fields)
            return tl::unexpected(missing_error(reader.path_of("interval")));
        TRY_LET(field_reader, object_reader(*fields, reader.path_of("interval"), "an object"));
        // The fields are looked up in this fixed order, so the stored list follows it whatever the
        // order in the JSON. Absent and null fields are left out, and other members are ignored.
        for (std::string_view name : { "year", "month", "day", "weekday", "hour", "minute", "second" }) {
            std::optional<std::int64_t> number;
            TRY_ASSIGN(number, field_reader.optional_int64(name));
            if (number)
                interval.fields.emplace_back(std::string(name), *number);
        }
        TRY_ASSIGN(interval.allow_while_idle, reader.defaulted_bool("allowWhileIdle"));
        return Schedule(std::move(interval));
    }
    if (kind == "every") {
        TRY_LET(reader, object_reader(body, inner_path, "an object"));
        ScheduleEvery every;
        TRY_ASSIGN(every.interval, reader.required_string("interval"));
        static constexpr std::array<std::string_view, 8> kinds { "year", "month", "twoWeeks", "week", "day", "hour", "minute", "second" };
        // The match is exact and case-sensitive: "twoWeeks" is known, "twoweeks" is not.
        if (std::find(kinds.begin(), kinds.end(), every.interval) == kinds.end())
            return tl::unexpected(Error { "unknown variant `" + every.interval + "` for key `" + reader.path_of("interval") + "`" });
        TRY_ASSIGN(every.count, reader.required_int64("count"));
        TRY_ASSIGN(every.allow_while_idle, reader.defaulted_bool("allowWhileIdle"));
        return Schedule(std::move(every));
    }
    return tl::unexpected(Error { "unknown variant `" + kind + "`, expected one of `at`, `interval`, `every` for key `" + path + "`" });
}

// The reverse of `read_schedule`: each kind is wrapped under its own single key, so the output has
// the shape the reader accepts.
Json write_schedule(Schedule const& schedule)
{
    struct Writer {
        Json operator()(ScheduleAt const& at) const
        {
            return Json { { "at", { { "allowWhileIdle", at.allow_while_idle }, { "date", at.date }, { "repeating", at.repeating } } } };
        }
        Json operator()(ScheduleInterval const& interval) const
        {
            // Starts as an explicit empty object. A default value would stay null when no field is
            // set, and `read_schedule` would refuse that.
            Json fields = Json::object();
            for (auto const& [name, number] : interval.fields)
                fields[name] = number;
            return Json { { "interval", { { "allowWhileIdle", interval.allow_while_idle }, { "interval", fields } } } };
        }
        Json operator()(ScheduleEvery const& every) const
        {
            return Json { { "every", { { "allowWhileIdle", every.allow_while_idle }, { "count", every.count }, { "interval", every.interval } } } };
        }
    };
    // The writer has one overload for each kind of schedule, so a new kind needs its own overload
    // there to be written.
    return std::visit(Writer {}, schedule);
}

// Keeps order and duplicates. The first item that is not a string ends it, with an error naming
// its index, as in "inboxLines[1]".
Result<std::vector<std::string>> read_string_list(Json const& value, std::string const& path)
{
    if (auto checked = check_list(value, path, "a sequence of strings"); !checked)
        return tl::unexpected(checked.error());
    std::vector<std::string> out;
    // The length has passed the list bound by now, so this reservation is bounded too.
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (!value[i].is_string())
            return tl::unexpected(type_error(value[i], "a string", item_path(path, i)));
        out.push_back(value[i].get<std::string>());
    }
    return out;
}

// Both members are required for each attachment, and one bad attachment refuses the whole list.
Result<std::vector<Attachment>> read_attachments(Json const& value, std::string const& path)
{
    if (auto checked = check_list(value, path, "a sequence of attachments"); !checked)
        return tl::unexpected(checked.error());
    std::vector<Attachment> out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        TRY_LET(reader, object_reader(value[i], item_path(path, i), "an attachment object"));
        Attachment attachment;
        TRY_ASSIGN(attachment.id, reader.required_string("id"));
        TRY_ASSIGN(attachment.url, reader.required_string("url"));
        // Parsed only as a check; the attachment keeps the text it was given, not a normalised
        // form.
        if (!Url::parse(attachment.url))
            return tl::unexpected(Error { "invalid value: string " + to_json_text(attachment.url) + ", expected an absolute URL for key `" + reader.path_of("url") + "`" });
        out.push_back(std::move(attachment));
    }
    return out;
}

// Digits only, exactly `count` of them.
bool read_digits(std::string_view text, std::size_t& at, std::size_t count, int& out)
{
    // Tested up front so that the loop cannot read past the end. `at` moves only on success, while
    // `out` may hold part of a number after a failure, so callers must not use it then.
    if (at + count > text.size())
        return false;
    out = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char const c = text[at + i];
        if (c < '0' || c > '9')
            return false;
        // Builds the number from the left: "07" gives 0, then 0 * 10 + 7 = 7. The callers ask for
        // four digits at most, which stays far below the limit of int.
        out = out * 10 + (c - '0');
    }
    at += count;
    return true;
}

// Steps over the character only when it matches, so calls can be chained with the digit reads in
// one condition; the end of the text counts as a mismatch.
bool read_char(std::string_view text, std::size_t& at, char expected)
{
    if (at >= text.size() || text[at] != expected)
        return false;
    ++at;
    return true;
}

// `month` must be 1 to 12, as it indexes the table directly. The century rule gives February 28
// days in 1900 and 29 in 2000.
int days_in_month(long year, int month)
{
    static constexpr std::array<int, 12> days { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    bool const leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[static_cast<std::size_t>(month - 1)];
}

}

// RFC 3339 section 5.6 date-time, with "T"/"t"/" " as separator, plus the
// expanded years (+YYYYYY / -YYYYYY) of ECMAScript's date time string format.
bool is_date_time_text(std::string_view text)
{
    // The one cursor for the whole text: each part starts where the previous one stopped, and the
    // final checks compare it with the length.
    std::size_t at = 0;
    long year = 0;
    int part = 0;
    // A sign announces a six-digit year; without one the year has exactly four digits.
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        bool const negative = text[0] == '-';
        ++at;
        int high = 0;
        int low = 0;
        // Six digits are read as two and four: "+012345" gives 1 and 2345, so 1 * 10000 + 2345 =
        // 12345.
        if (!read_digits(text, at, 2, high) || !read_digits(text, at, 4, low))
            return false;
        year = high * 10000L + low;
        if (negative && year == 0)
            return false;   // "-000000" is not a year
        if (negative)
            year = -year;
    } else {
        if (!read_digits(text, at, 4, part))
            return false;
        year = part;
    }
    int month = 0;
    int day = 0;
    // The month is range-checked here, before `days_in_month` uses it as an index.
    if (!read_char(text, at, '-') || !read_digits(text, at, 2, month) || month < 1 || month > 12)
        return false;
    // Moves a negative year to a positive one with the same leap status, since neither the sign
    // nor a multiple of 400 changes the divisibility tests: -4 becomes 4 + 400000 = 400004, a leap
    // year.
    long const positive_year = year < 0 ? -year + 400L * 1000 : year;   // leap rule is periodic in 400 years
    if (!read_char(text, at, '-') || !read_digits(text, at, 2, day) || day < 1 || day > days_in_month(positive_year, month))
        return false;
    // A date on its own ends here: the time is required.
    if (at >= text.size() || (text[at] != 'T' && text[at] != 't' && text[at] != ' '))
        return false;
    ++at;
    int hour = 0;
    int minute = 0;
    int second = 0;
    // Second 60 is allowed for leap seconds, at whatever hour and minute. Seconds cannot be left
    // out, and hour 24 is refused.
    if (!read_digits(text, at, 2, hour) || hour > 23 || !read_char(text, at, ':') || !read_digits(text, at, 2, minute)
        || minute > 59 || !read_char(text, at, ':') || !read_digits(text, at, 2, second) || second > 60)
        return false;
    // The fraction may have any number of digits but needs at least one, so "10:00:00.Z" is
    // refused.
    if (at < text.size() && text[at] == '.') {
        ++at;
        std::size_t const start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            ++at;
        if (at == start)
            return false;
    }
    // The zone letter must be the last character; text after it makes the whole string invalid.
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z'))
        return at + 1 == text.size();
    // A numeric offset needs its colon and must end the text: "+02:00" passes, "+0200" does not.
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        ++at;
        int offset_hour = 0;
        int offset_minute = 0;
        return read_digits(text, at, 2, offset_hour) && offset_hour <= 23 && read_char(text, at, ':')
            && read_digits(text, at, 2, offset_minute) && offset_minute <= 59 && at == text.size();
    }
    // Reached when no zone follows the time, so a local time such as "2024-05-01T10:00:00" is not
    // accepted.
    return false;
}

// Members are read in a fixed order and the first bad one decides the error. Members with other
// names are ignored. For the optional strings null means absent, while the flags default to false
// only when absent and refuse null.
Result<NotificationRecord> parse_notification_record(Json const& value, std::function<Result<std::int32_t>()> const& fresh_id)
{
    TRY_LET(reader, object_reader(value, "", "a notification record object"));
    NotificationRecord record;

    // A new id is drawn only when the member is absent. A null id goes to `read_int32` and is
    // refused, and a failing `fresh_id` fails the whole record.
    if (Json const* id = reader.find("id")) {
        TRY_ASSIGN(record.id, read_int32(*id, "id"));
    } else {
        TRY_ASSIGN(record.id, fresh_id());
    }
    TRY_ASSIGN(record.channel_id, reader.optional_string("channelId"));
    TRY_ASSIGN(record.title, reader.optional_string("title"));
    TRY_ASSIGN(record.body, reader.optional_string("body"));
    // Null is tested here because `read_schedule` would reject it as not being an object.
    if (Json const* schedule = reader.find("schedule"); schedule && !schedule->is_null())
        TRY_ASSIGN(record.schedule, read_schedule(*schedule, "schedule"));
    TRY_ASSIGN(record.large_body, reader.optional_string("largeBody"));
    TRY_ASSIGN(record.summary, reader.optional_string("summary"));
    TRY_ASSIGN(record.action_type_id, reader.optional_string("actionTypeId"));
    TRY_ASSIGN(record.group, reader.optional_string("group"));
    TRY_ASSIGN(record.group_summary, reader.defaulted_bool("groupSummary"));
    TRY_ASSIGN(record.sound, reader.optional_string("sound"));
    // Only an absent list is skipped. Null reaches `read_string_list` and fails there as a wrong
    // type; attachments below behave the same way.
    if (Json const* lines = reader.find("inboxLines"))
        TRY_ASSIGN(record.inbox_lines, read_string_list(*lines, "inboxLines"));
    TRY_ASSIGN(record.icon, reader.optional_string("icon"));
    TRY_ASSIGN(record.large_icon, reader.optional_string("largeIcon"));
    TRY_ASSIGN(record.icon_color, reader.optional_string("iconColor"));
    if (Json const* attachments = reader.find("attachments"))
        TRY_ASSIGN(record.attachments, read_attachments(*attachments, "attachments"));
    // Taken over whole as JSON: only the outer value has to be an object, and what it contains is
    // not inspected.
    if (Json const* extra = reader.find("extra")) {
        if (!extra->is_object())
            return tl::unexpected(type_error(*extra, "a map", "extra"));
        record.extra = *extra;
    }
    TRY_ASSIGN(record.ongoing, reader.defaulted_bool("ongoing"));
    TRY_ASSIGN(record.auto_cancel, reader.defaulted_bool("autoCancel"));
    TRY_ASSIGN(record.silent, reader.defaulted_bool("silent"));
    TRY_ASSIGN(record.when, reader.optional_int64("when"));
    TRY_ASSIGN(record.uses_chronometer, reader.defaulted_bool("usesChronometer"));
    TRY_ASSIGN(record.chronometer_count_down, reader.defaulted_bool("chronometerCountDown"));
    return record;
}

// Writes the full set of keys for each record, with null for empty optionals, so a reader of the
// result can rely on each key being there.
Json write_notification_record(NotificationRecord const& record)
{
    auto optional = [](auto const& value) -> Json { return value ? Json(*value) : Json(nullptr); };
    // Created as an array so that a record without attachments gives `[]` and not null.
    Json attachments = Json::array();
    for (auto const& attachment : record.attachments)
        attachments.push_back(Json { { "id", attachment.id }, { "url", attachment.url } });
    // nlohmann's object keeps its keys in a std::map, so they serialise in
    // ascending byte order whatever the insertion order.
    return Json {
        { "actionTypeId", optional(record.action_type_id) },
        { "attachments", std::move(attachments) },
        { "autoCancel", record.auto_cancel },
        { "body", optional(record.body) },
        { "channelId", optional(record.channel_id) },
        { "chronometerCountDown", record.chronometer_count_down },
        { "extra", record.extra },
        { "group", optional(record.group) },
        { "groupSummary", record.group_summary },
        { "icon", optional(record.icon) },
        { "iconColor", optional(record.icon_color) },
        { "id", record.id },
        { "inboxLines", record.inbox_lines },
        { "largeBody", optional(record.large_body) },
        { "largeIcon", optional(record.large_icon) },
        { "ongoing", record.ongoing },
        { "schedule", record.schedule ? write_schedule(*record.schedule) : Json(nullptr) },
        { "silent", record.silent },
        { "sound", optional(record.sound) },
        { "summary", optional(record.summary) },
        { "title", optional(record.title) },
        { "usesChronometer", record.uses_chronometer },
        { "when", optional(record.when) },
    };
}

// Returns the complete list or the first error, whose path leads to the exact member, such as
// "types[0].actions[2].title". Order is kept, and repeated ids are not looked for here.
Result<std::vector<ActionType>> parse_action_types(Json const& value)
{
    if (!value.is_array())
        return tl::unexpected(type_error(value, "a sequence of action types", "types"));
    std::vector<ActionType> types;
    for (std::size_t i = 0; i < value.size(); ++i) {
        std::string const path = item_path("types", i);
        TRY_LET(reader, object_reader(value[i], path, "an action type object"));
        ActionType type;
        TRY_ASSIGN(type.id, reader.required_string("id"));
        // A type without this member simply has no actions; null is refused because it is not an
        // array.
        if (Json const* actions = reader.find("actions")) {
            std::string const actions_path = reader.path_of("actions");
            if (!actions->is_array())
                return tl::unexpected(type_error(*actions, "a sequence of actions", actions_path));
            for (std::size_t j = 0; j < actions->size(); ++j) {
                Json const& item = (*actions)[j];
                TRY_LET(action_reader, object_reader(item, item_path(actions_path, j), "an action object"));
                Action action;
                // Only `id` and `title` are required for an action. The flags below fall back to
                // false and the two input texts to empty.
                TRY_ASSIGN(action.id, action_reader.required_string("id"));
                TRY_ASSIGN(action.title, action_reader.required_string("title"));
                TRY_ASSIGN(action.requires_authentication, action_reader.defaulted_bool("requiresAuthentication"));
                TRY_ASSIGN(action.foreground, action_reader.defaulted_bool("foreground"));
                TRY_ASSIGN(action.destructive, action_reader.defaulted_bool("destructive"));
                TRY_ASSIGN(action.input, action_reader.defaulted_bool("input"));
                TRY_ASSIGN(action.input_button_title, action_reader.optional_string("inputButtonTitle"));
                TRY_ASSIGN(action.input_placeholder, action_reader.optional_string("inputPlaceholder"));
                type.actions.push_back(std::move(action));
            }
        }
        TRY_ASSIGN(type.hidden_previews_body_placeholder, reader.optional_string("hiddenPreviewsBodyPlaceholder"));
        TRY_ASSIGN(type.custom_dismiss_action, reader.defaulted_bool("customDismissAction"));
        TRY_ASSIGN(type.allow_in_car_play, reader.defaulted_bool("allowInCarPlay"));
        TRY_ASSIGN(type.hidden_previews_show_title, reader.defaulted_bool("hiddenPreviewsShowTitle"));
        TRY_ASSIGN(type.hidden_previews_show_subtitle, reader.defaulted_bool("hiddenPreviewsShowSubtitle"));
        types.push_back(std::move(type));
    }
    return types;
}

// Accepts two spellings of a reference, which may be mixed in one list: `[[5], {"id": 7}]` gives 5
// and 7. An empty list gives an empty result, and duplicates are kept.
Result<std::vector<std::int32_t>> parse_active_references(Json const& value)
{
    if (!value.is_array())
        return tl::unexpected(type_error(value, "a sequence of active notifications", "notifications"));
    std::vector<std::int32_t> ids;
    for (std::size_t i = 0; i < value.size(); ++i) {
        Json const& item = value[i];
        std::string const path = item_path("notifications", i);
        if (item.is_array()) {
            // Exactly one element is required, which also makes `item[0]` below valid.
            if (item.size() != 1)
                return tl::unexpected(Error { "invalid length " + std::to_string(item.size()) + ", expected a one-element sequence for key `" + path + "`" });
            std::int32_t id = 0;
            TRY_ASSIGN(id, read_int32(item[0], item_path(path, 0)));
            ids.push_back(id);
            continue;
        }
        if (!item.is_object())
            return tl::unexpected(type_error(item, "an active notification", path));
        // Only `id` is read from the object form; other members are ignored.
        auto const id = item.find("id");
        if (id == item.end())
            return tl::unexpected(missing_error(path + ".id"));
        std::int32_t number = 0;
        TRY_ASSIGN(number, read_int32(*id, path + ".id"));
        ids.push_back(number);
    }
    return ids;
}

#undef TRY_ASSIGN
#undef TRY_LET

}
