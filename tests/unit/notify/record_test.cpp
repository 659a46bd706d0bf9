/*
 * Checks how JSON from a page is read into notification records, action types and active
 * references, and how a record is written back. Texts go through the strict JSON parser first and
 * then through the parser under test; the one for records also takes a function that draws an id
 * where none is given. Refusals of records and action types are compared as whole messages,
 * because these name the path of the key at fault. Two tests compare written text exactly, which
 * fixes the key order and the forms of a schedule.
 */
#include "notify/record.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvane::notify {
namespace {

// Takes the place of a random draw, so a record that comes out with id 7 was given none.
Result<std::int32_t> fixed_id()
{
    return 7;
}

Result<NotificationRecord> parse_text(std::string_view text)
{
    auto json = parse_json_strict(text);
    // EXPECT and not ASSERT, because a failed ASSERT returns without a value and this function has
    // to return one. The next line uses the result either way, so `text` must be valid JSON.
    EXPECT_TRUE(json) << text;
    return parse_notification_record(*json, fixed_id);
}

TEST(NotificationRecord, AcceptsEveryKeyWithItsType)
{
    // Several values sit at an edge. The id is the lowest 32-bit integer. `when` is 2^53 + 1,
    // which a double cannot hold, so it survives only if it is read as an integer throughout. The
    // date is a leap day with a 60th second. The keys on the last line have no place in a record
    // and are passed over, not refused.
    auto record = parse_text(R"({
        "id": -2147483648, "channelId": "c", "title": "T", "body": "B",
        "schedule": {"at": {"date": "2024-02-29T23:59:60.123Z", "repeating": true, "allowWhileIdle": false}},
        "largeBody": "lb", "summary": "s", "actionTypeId": "a", "group": "g", "groupSummary": true,
        "sound": "IM", "inboxLines": ["x", "y"], "icon": "i", "largeIcon": "li", "iconColor": "#fff",
        "attachments": [{"id": "1", "url": "https://example.com/a.png"}], "extra": {"k": [1, {"z": null}]},
        "ongoing": true, "autoCancel": true, "silent": true, "when": 9007199254740993,
        "usesChronometer": true, "chronometerCountDown": true,
        "tag": "ignored", "requireInteraction": true, "data": {"anything": 1}
    })");
    ASSERT_TRUE(record) << record.error().message;
    EXPECT_EQ(record->id, -2147483648);
    EXPECT_EQ(record->title, "T");
    EXPECT_EQ(record->sound, "IM");
    EXPECT_EQ(record->when, 9007199254740993LL);
    EXPECT_EQ(record->inbox_lines, (std::vector<std::string> { "x", "y" }));
    ASSERT_TRUE(record->schedule);
    // The date is checked but kept as the page wrote it, leap second included.
    EXPECT_EQ(std::get<ScheduleAt>(*record->schedule).date, "2024-02-29T23:59:60.123Z");
}

// Null means absent for the optional keys, but not for `id`: only a missing id is drawn, and an
// explicit null is refused, as the next test shows.
TEST(NotificationRecord, MissingIdIsDrawnAndNullMeansAbsentForOptionalKeys)
{
    auto record = parse_text(R"({"title": null, "body": null, "sound": null, "schedule": null, "when": null})");
    ASSERT_TRUE(record) << record.error().message;
    EXPECT_EQ(record->id, 7);
    EXPECT_FALSE(record->title);
    EXPECT_FALSE(record->schedule);

    // An empty object needs an id drawn, so an error from the drawing function becomes the
    // parser's own error.
    auto failing = parse_notification_record(Json::object(), [] { return Result<std::int32_t>(make_error("no entropy")); });
    ASSERT_FALSE(failing);
    EXPECT_EQ(failing.error().message, "no entropy");
}

// The texts are well-formed JSON, so each refusal comes from the record parser. The type counts
// and not the value: `1.0` is no integer here. 2147483648 is 2^31 and 9223372036854775808 is 2^63,
// each one past the largest value its key can hold. A schedule must have exactly one form, so none
// and two get the same message.
TEST(NotificationRecord, RefusesWrongShapesNamingKeyAndType)
{
    struct Case {
        std::string_view json;
        std::string_view error;
    };
    // Makes 10,000 items, ten times the bound, with a comma before each but the first. It needs a
    // name of its own because the cases hold only a view of the text, and a temporary would be
    // gone before the loop reads it.
    std::string const many_lines = [] {
        std::string text = R"({"inboxLines": [)";
        for (int i = 0; i < 10000; ++i)
            text += i ? ",\"l\"" : "\"l\"";
        return text + "]}";
    }();
    Case const cases[] = {
        { R"({"silent": null})", "invalid type: null, expected a boolean for key `silent`" },
        { R"({"id": 2147483648})", "invalid value: integer `2147483648`, expected a 32-bit signed integer for key `id`" },
        { R"({"id": -2147483649})", "invalid value: integer `-2147483649`, expected a 32-bit signed integer for key `id`" },
        { R"({"id": 1.0})", "invalid type: floating point `1.0`, expected a 32-bit signed integer for key `id`" },
        { R"({"id": null})", "invalid type: null, expected a 32-bit signed integer for key `id`" },
        { R"({"title": 5})", "invalid type: integer `5`, expected a string for key `title`" },
        { R"({"extra": []})", "invalid type: sequence, expected a map for key `extra`" },
        { R"({"inboxLines": "x"})", "invalid type: string \"x\", expected a sequence of strings for key `inboxLines`" },
        { R"({"inboxLines": ["a", 1]})", "invalid type: integer `1`, expected a string for key `inboxLines[1]`" },
        { many_lines, "invalid length 10000, expected at most 1000 items for key `inboxLines`" },
        { R"({"when": 9223372036854775808})", "invalid value: integer `9223372036854775808`, expected a 64-bit signed integer for key `when`" },
        { R"({"attachments": [{"id": "a", "url": "relative/path"}]})",
            "invalid value: string \"relative/path\", expected an absolute URL for key `attachments[0].url`" },
        { R"({"attachments": [{"url": "https://a.example/"}]})", "missing field `attachments[0].id`" },
        { R"({"schedule": {}})", "invalid value: expected exactly one of `at`, `interval`, `every` for key `schedule`" },
        { R"({"schedule": {"at": {"date": "2024-01-01T00:00:00Z"}, "every": {"interval": "day", "count": 1}}})",
            "invalid value: expected exactly one of `at`, `interval`, `every` for key `schedule`" },
        { R"({"schedule": {"later": {}}})", "unknown variant `later`, expected one of `at`, `interval`, `every` for key `schedule`" },
        { R"({"schedule": {"at": {"date": "yesterday"}}})", "invalid value: string \"yesterday\", expected a date-time for key `schedule.at.date`" },
        { R"({"schedule": {"at": {"repeating": true}}})", "missing field `schedule.at.date`" },
        { R"({"schedule": {"every": {"interval": "fortnight", "count": 1}}})", "unknown variant `fortnight` for key `schedule.every.interval`" },
        { R"({"schedule": {"interval": {"interval": {"hour": "1"}}}})", "invalid type: string \"1\", expected an integer for key `schedule.interval.interval.hour`" },
        { R"([])", "invalid type: sequence, expected a notification record object for key `options`" },
    };
    for (auto const& c : cases) {
        auto json = parse_json_strict(c.json);
        ASSERT_TRUE(json) << c.json;
        auto record = parse_notification_record(*json, fixed_id);
        // ASSERT, because reading the error of a record that was accepted would make no sense.
        ASSERT_FALSE(record) << c.json;
        EXPECT_EQ(record.error().message, c.error) << c.json;
    }
}

// The schedule is written back and compared as text, so the inputs have their keys in byte order
// and name every flag; a left-out flag could not come back the same.
TEST(NotificationRecord, SchedulesOfAllThreeFormsRoundTrip)
{
    // In the `interval` form only the units that were given are written: `hour` and `weekday`
    // return alone, with no null entries for the others.
    std::string_view const texts[] = {
        R"({"at":{"allowWhileIdle":true,"date":"+275760-09-13T00:00:00.000Z","repeating":false}})",
        R"({"interval":{"allowWhileIdle":false,"interval":{"hour":3,"weekday":2}}})",
        R"({"every":{"allowWhileIdle":false,"count":2,"interval":"twoWeeks"}})",
    };
    for (auto text : texts) {
        auto record = parse_notification_record(Json { { "schedule", *parse_json_strict(text) } }, fixed_id);
        ASSERT_TRUE(record) << text << ": " << record.error().message;
        EXPECT_EQ(to_json_text(write_notification_record(*record)["schedule"]), text);
    }
}

TEST(NotificationRecord, WritesAll23KeysInByteOrder)
{
    // The keys inside `extra` are given out of order, "b" before "a" and "d" before "c". They must
    // come out sorted at both levels, like the record's own keys.
    auto record = parse_text(R"({"title": "T", "extra": {"b": 1, "a": {"d": 1, "c": 2}}})");
    ASSERT_TRUE(record);
    // Keys that were not given are written too: texts, the schedule and `when` as null, lists as
    // [], and flags as false. The id is the 7 from fixed_id.
    EXPECT_EQ(to_json_text(write_notification_record(*record)),
        R"({"actionTypeId":null,"attachments":[],"autoCancel":false,"body":null,"channelId":null,)"
        R"("chronometerCountDown":false,"extra":{"a":{"c":2,"d":1},"b":1},"group":null,"groupSummary":false,)"
        R"("icon":null,"iconColor":null,"id":7,"inboxLines":[],"largeBody":null,"largeIcon":null,"ongoing":false,)"
        R"("schedule":null,"silent":false,"sound":null,"summary":null,"title":"T","usesChronometer":false,"when":null})");
}

// A year has four digits, or a sign and six, but not minus zero. Days are checked against the
// calendar: 2000 is a leap year because 400 divides it, 1900 is not. The date and time may be
// parted by "T", "t" or a space, a fraction needs at least one digit, and nothing may follow the
// zone, not even a space.
TEST(NotificationRecord, DateTimeTexts)
{
    struct Case {
        std::string_view text;
        bool valid;
    };
    Case const cases[] = {
        { "2024-05-01T10:20:30.000Z", true },   // a page Date's JSON form
        { "2024-05-01T10:20:30Z", true },
        { "2024-05-01t10:20:30+02:00", true },
        { "2024-05-01 10:20:30-11:30", true },
        { "-000001-01-01T00:00:00.000Z", true },
        { "+275760-09-13T00:00:00.000Z", true },
        { "2023-02-29T00:00:00Z", false },
        { "2000-02-29T00:00:00Z", true },
        { "1900-02-29T00:00:00Z", false },
        { "2024-13-01T00:00:00Z", false },
        { "2024-05-01T24:00:00Z", false },
        { "2024-05-01T10:20:30", false },        // no zone: not an absolute time
        { "2024-05-01T10:20:30.Z", false },
        { "2024-05-01T10:20:30Z ", false },
        { "-000000-01-01T00:00:00Z", false },
        { "Wed May 01 2024 10:20:30 GMT+0200", false },
        { "", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(is_date_time_text(c.text), c.valid) << c.text;
}

TEST(ActionTypes, ParsesAndRefuses)
{
    // Shows what is let through: a null `inputPlaceholder`, an empty action id, and a type without
    // `actions`, which gets an empty list.
    auto types = parse_action_types(*parse_json_strict(R"([
        {"id": "t", "actions": [{"id": "a", "title": "A", "foreground": true, "inputPlaceholder": null},
                                {"id": "", "title": "Empty"}], "allowInCarPlay": true},
        {"id": "u"}
    ])"));
    ASSERT_TRUE(types) << types.error().message;
    ASSERT_EQ(types->size(), 2u);
    EXPECT_EQ((*types)[0].actions.size(), 2u);
    EXPECT_EQ((*types)[0].actions[1].title, "Empty");
    EXPECT_TRUE((*types)[1].actions.empty());

    struct Case {
        std::string_view json;
        std::string_view error;
    };
    // The path in the message carries the index at both levels, as in `types[0].actions[0].title`.
    // A null is refused for the boolean `input`, though the optional text `inputPlaceholder`
    // accepted one above.
    Case const cases[] = {
        { R"({"id": "t"})", "invalid type: map, expected a sequence of action types for key `types`" },
        { R"([{"actions": []}])", "missing field `types[0].id`" },
        { R"([{"id": "t", "actions": [{"id": "a"}]}])", "missing field `types[0].actions[0].title`" },
        { R"([{"id": "t", "actions": [{"id": "a", "title": "A", "input": null}]}])",
            "invalid type: null, expected a boolean for key `types[0].actions[0].input`" },
    };
    for (auto const& c : cases) {
        auto parsed = parse_action_types(*parse_json_strict(c.json));
        ASSERT_FALSE(parsed) << c.json;
        EXPECT_EQ(parsed.error().message, c.error) << c.json;
    }
}

// Both forms may stand in one list, and the ids keep its order. Other keys of an object, such as
// `tag`, are ignored.
TEST(ActiveReferences, ObjectsOrOneElementArrays)
{
    auto ids = parse_active_references(*parse_json_strict(R"([{"id": 1, "tag": "x"}, [2]])"));
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, (std::vector<std::int32_t> { 1, 2 }));

    // In order: an array with two elements, an object without an id, a text in place of a
    // reference, 2^32 as an id too large for 32 bits, and a single object where a list is needed.
    std::string_view const bad[] = { R"([[1, 2]])", R"([{"tag": "x"}])", R"(["1"])", R"([{"id": 4294967296}])", R"({"id": 1})" };
    for (auto text : bad)
        EXPECT_FALSE(parse_active_references(*parse_json_strict(text))) << text;
}

}
}
