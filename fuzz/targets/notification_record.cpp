// The notification record a page passes to `notify`, and the other
// argument readers of the notification commands.
#include "base/json.hpp"
#include "input.hpp"
#include "notify/record.hpp"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace orvane;
    auto const text = fuzz::as_text(data, size);
    (void)notify::is_date_time_text(text);
    auto const value = parse_json_strict(text);
    if (!value)
        return 0;
    // A constant id keeps both parses below repeatable, so a fresh id cannot make the two written
    // forms differ.
    auto const fresh_id = []() -> Result<std::int32_t> { return 7; };
    auto record = notify::parse_notification_record(*value, fresh_id);
    if (record) {
        auto const written = notify::write_notification_record(*record);
        auto again = notify::parse_notification_record(written, fresh_id);
        if (!again)
            fuzz::broken("a written record does not read back");
        // The comparison is between written forms, not with the page's own value, so the first
        // parse may normalise its input; from then on, writing and parsing must change nothing.
        if (notify::write_notification_record(*again) != written)
            fuzz::broken("a written record reads back as another record");
        (void)to_json_text(written);
    }
    (void)notify::parse_action_types(*value);
    (void)notify::parse_active_references(*value);
    // The order matters: the key must exist before [] reads it, and get would throw on a value
    // that is not a string.
    if (value->is_object() && value->contains("date") && (*value)["date"].is_string())
        (void)notify::is_date_time_text((*value)["date"].get<std::string>());
    return 0;
}
