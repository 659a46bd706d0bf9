/*
 * Checks how a delivery request becomes a notification, and how that notification is rendered for
 * Windows toasts and freedesktop servers. The toast tests build an element tree with
 * build_toast_document, then look at its nodes or at the text to_xml_text makes of it. The
 * freedesktop tests call the sound, icon and body mappings directly. Table rows pair an input with
 * its exact result, and a failing row prints its input. The tests share no state, so their order
 * does not matter.
 */
#include "notify/toast.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvane::notify {
namespace {

// Fixes the application fields so that a test states just what it varies. Fields not set here,
// such as the icon, keep their defaults.
DesktopNotification notification(std::string title, std::string body, std::optional<std::string> sound,
    std::vector<Button> buttons = {})
{
    DesktopNotification n;
    n.application_name = "orvane";
    n.application_identifier = "fr.belmora.orvane";
    n.title = std::move(title);
    n.body = std::move(body);
    n.sound = std::move(sound);
    n.buttons = std::move(buttons);
    return n;
}

// Every row of the sound table, and the names just outside it.
TEST(ToastDocument, AudioBySoundKind)
{
    struct Case {
        std::optional<std::string> sound;
        std::string_view audio;   // empty: no audio element
    };
    // Matching is exact and case-sensitive: IM has a sound, im is silent. Numbered names start at
    // 2 and end at 10 without leading zeros, so Alarm1, Alarm11 and Call02 fall just outside.
    // Default gives no audio element at all, unlike the silent element for an absent, empty or
    // unknown name.
    Case const cases[] = {
        { std::nullopt, R"(<audio silent="true"/>)" },
        { "default", R"(<audio silent="true"/>)" },
        { "Bell", R"(<audio silent="true"/>)" },
        { "", R"(<audio silent="true"/>)" },
        { "Default", "" },
        { "IM", R"(<audio src="ms-winsoundevent:Notification.IM"/>)" },
        { "Mail", R"(<audio src="ms-winsoundevent:Notification.Mail"/>)" },
        { "Reminder", R"(<audio src="ms-winsoundevent:Notification.Reminder"/>)" },
        { "SMS", R"(<audio src="ms-winsoundevent:Notification.SMS"/>)" },
        { "Alarm", R"(<audio src="ms-winsoundevent:Notification.Looping.Alarm"/>)" },
        { "Alarm2", R"(<audio src="ms-winsoundevent:Notification.Looping.Alarm2"/>)" },
        { "Alarm3", R"(<audio src="ms-winsoundevent:Notification.Looping.Alarm3"/>)" },
        { "Alarm10", R"(<audio src="ms-winsoundevent:Notification.Looping.Alarm10"/>)" },
        { "Call", R"(<audio src="ms-winsoundevent:Notification.Looping.Call"/>)" },
        { "Call7", R"(<audio src="ms-winsoundevent:Notification.Looping.Call7"/>)" },
        { "Call10", R"(<audio src="ms-winsoundevent:Notification.Looping.Call10"/>)" },
        { "Alarm1", R"(<audio silent="true"/>)" },
        { "Alarm11", R"(<audio silent="true"/>)" },
        { "Call02", R"(<audio silent="true"/>)" },
        { "im", R"(<audio silent="true"/>)" },
    };
    // The second text stays as an empty element, so the body keeps id 3 although nothing stands
    // between it and the title.
    std::string const visual = R"(<visual><binding template="ToastGeneric"><text id="1">T</text><text id="2"/><text id="3">B</text></binding></visual>)";
    for (auto const& c : cases) {
        auto const xml = to_xml_text(build_toast_document(notification("T", "B", c.sound), 10));
        EXPECT_EQ(xml, R"(<toast duration="short">)" + visual + std::string(c.audio) + "</toast>") << c.sound.value_or("(absent)");
    }
}

TEST(ToastDocument, EmptyTextsStayAndButtonsKeepOrder)
{
    // Title, body and the second button's id are empty, and none of them may drop an element.
    // Default is the sound that yields no audio node, which the nullptr check below relies on.
    auto const toast = build_toast_document(notification("", "", "Default", { { "yes", "Oui" }, { "", "Plus tard" } }), 10);
    auto const* binding = toast.child("visual")->child("binding");
    ASSERT_EQ(binding->children.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(binding->children[i].name, "text");
        EXPECT_EQ(*binding->children[i].attribute("id"), std::to_string(i + 1));
        EXPECT_EQ(binding->children[i].text, "");
    }
    EXPECT_EQ(toast.child("audio"), nullptr);
    ASSERT_NE(toast.child("actions"), nullptr);
    EXPECT_EQ(to_xml_text(*toast.child("actions")),
        R"(<actions><action content="Oui" arguments="yes"/><action content="Plus tard" arguments=""/></actions>)");
    // No launch, scenario, image, tag or group.
    EXPECT_EQ(toast.attributes.size(), 1u);
}

TEST(ToastDocument, TemplateByMajorVersionAndHostileText)
{
    // The temporary document lives until the end of the whole expression, so the pointers followed
    // through it stay valid for the comparison.
    EXPECT_EQ(*build_toast_document(notification("t", "b", {}), 6).child("visual")->child("binding")->attribute("template"), "ToastText04");
    EXPECT_EQ(*build_toast_document(notification("t", "b", {}), 10).child("visual")->child("binding")->attribute("template"), "ToastGeneric");

    // Text is element content, never markup.
    auto const toast = build_toast_document(notification("</text><launch a=\"b\">", "&amp;", {}, { { "\"x\"", "<b>" } }), 10);
    // The tree holds the raw text, and escaping happens once, in to_xml_text. Doing it while
    // building as well would escape the ampersands a second time.
    EXPECT_EQ(toast.child("visual")->child("binding")->children[0].text, "</text><launch a=\"b\">");
    // Element text keeps its double quotes. The attribute values checked next have them escaped,
    // because a bare quote would end the attribute.
    EXPECT_EQ(to_xml_text(toast.child("visual")->child("binding")->children[0]), R"(<text id="1">&lt;/text&gt;&lt;launch a="b"&gt;</text>)");
    EXPECT_EQ(to_xml_text(*toast.child("actions")), R"(<actions><action content="&lt;b&gt;" arguments="&quot;x&quot;"/></actions>)");
}

TEST(DesktopNotification, BuiltFromTheRequest)
{
    DeliveryRequest request;
    request.application_identifier = "fr.belmora.orvane";
    request.title = "T";
    // The request sets neither icon nor subtitle. The expected name equals the last component of
    // this path, and toast_icon gives the same word.
    auto const n = make_desktop_notification(request, "/opt/orvane/bin/orvane");
    EXPECT_EQ(n.application_name, "orvane");
    EXPECT_EQ(n.toast_icon(), "orvane");
    EXPECT_EQ(n.subtitle, "");
    EXPECT_EQ(n.application_user_model_id, "fr.belmora.orvane");

    struct Case {
        std::string_view folder;
        bool has_id;
    };
    // There is no id when a backslash path ends in target\release or target\debug, or names a
    // direct child of a folder called exactly build. One level deeper, such as deps or tests, the
    // id is back, as it is for build itself and for the same ending written with forward slashes.
    Case const cases[] = {
        { "C:\\src\\orvane\\target\\release", false },
        { "C:\\src\\orvane\\target\\debug", false },
        { "C:\\src\\orvane\\target\\debug\\deps", true },
        { "C:\\Program Files\\Orvane", true },
        { "/src/orvane/target/release", true },
        { "C:\\src\\orvane\\build\\win", false },
        { "Z:\\work\\orvane\\build\\release", false },
        { "C:\\src\\orvane\\build", true },
        { "C:\\src\\orvane\\build\\win\\tests", true },
        { "C:\\src\\mybuild\\win", true },
    };
    for (auto const& c : cases)
        EXPECT_EQ(application_user_model_id(c.folder, "id").has_value(), c.has_id) << c.folder;
}

TEST(FreedesktopSound, NearestThemeNames)
{
    using Kind = FreedesktopSound::Kind;
    struct Case {
        std::optional<std::string> sound;
        FreedesktopSound expected;
    };
    // Numbered variants fold into one name: Alarm9 becomes the same as Alarm, and Call10 the same
    // as Call. An absent or unknown sound asks for silence, while Default names nothing and leaves
    // the choice to the server.
    Case const cases[] = {
        { std::nullopt, { Kind::Suppress, "" } },
        { "unknown", { Kind::Suppress, "" } },
        { "Default", { Kind::ServerDefault, "" } },
        { "IM", { Kind::Named, "message-new-instant" } },
        { "SMS", { Kind::Named, "message-new-instant" } },
        { "Mail", { Kind::Named, "message-new-email" } },
        { "Reminder", { Kind::Named, "alarm-clock-elapsed" } },
        { "Alarm", { Kind::Named, "alarm-clock-elapsed" } },
        { "Alarm9", { Kind::Named, "alarm-clock-elapsed" } },
        { "Call", { Kind::Named, "phone-incoming-call" } },
        { "Call10", { Kind::Named, "phone-incoming-call" } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(freedesktop_sound(c.sound), c.expected) << c.sound.value_or("(absent)");
}

TEST(FreedesktopIcon, ThemeNamesOnlyElseTheApplicationIcon)
{
    struct Case {
        std::optional<std::string> icon;
        std::string_view expected;
    };
    // Dots, underscores, plus signs and hyphens are allowed inside a name. Paths, URLs, spaces, a
    // leading dot, an empty name and one of 256 characters all give way to the application
    // identifier.
    Case const cases[] = {
        { std::nullopt, "fr.belmora.orvane" },
        { "mail-unread", "mail-unread" },
        { "org.example.App_2+x", "org.example.App_2+x" },
        { "", "fr.belmora.orvane" },
        { "/etc/passwd", "fr.belmora.orvane" },
        { "../../secret", "fr.belmora.orvane" },
        { "file:///home/user/.ssh/id_rsa", "fr.belmora.orvane" },
        { "https://evil.example/x.png", "fr.belmora.orvane" },
        { ".hidden", "fr.belmora.orvane" },
        { "icon name", "fr.belmora.orvane" },
        { std::string(256, 'a'), "fr.belmora.orvane" },
    };
    for (auto const& c : cases) {
        DesktopNotification n;
        n.application_identifier = "fr.belmora.orvane";
        n.icon = c.icon;
        EXPECT_EQ(freedesktop_icon(n), c.expected) << c.icon.value_or("(absent)");
    }
}

TEST(NotificationText, CappedAtCodePointsWithAnEllipsis)
{
    std::string const e_acute = "\u00e9";   // two bytes
    std::string const emoji = "\U0001F600";  // four bytes
    struct Case {
        std::string text;
        std::size_t max;
        std::string expected;
    };
    // The limit counts code points, not bytes, and includes the ellipsis. Three accented letters
    // take 6 bytes yet fit a limit of 3; with x added there are four, so two letters and the
    // ellipsis remain. A limit of 1 leaves the ellipsis alone, and 0 leaves nothing.
    Case const cases[] = {
        { "", 3, "" },
        { "abc", 3, "abc" },
        { "abcd", 3, "ab\u2026" },
        { e_acute + e_acute + e_acute, 3, e_acute + e_acute + e_acute },
        { e_acute + e_acute + e_acute + "x", 3, e_acute + e_acute + "\u2026" },
        { "a" + emoji + emoji + "b", 3, "a" + emoji + "\u2026" },
        { "abc", 1, "\u2026" },
        { "abc", 0, "" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(cap_text(c.text, c.max), c.expected) << c.text << " / " << c.max;

    DeliveryRequest request;
    request.title = std::string(100000, 't');
    request.body = std::string(100000, 'b');
    // The checks below need title, body and label to be longer than their caps: what remains is
    // the cap minus one character, then the ellipsis.
    request.buttons = { { std::string(1000, 'i'), std::string(1000, 'l') } };
    auto const n = make_desktop_notification(request, "/opt/orvane/orvane");
    EXPECT_EQ(n.title, std::string(max_title_length - 1, 't') + "\u2026");
    EXPECT_EQ(n.body, std::string(max_body_length - 1, 'b') + "\u2026");
    EXPECT_EQ(n.buttons[0].label, std::string(max_button_label_length - 1, 'l') + "\u2026");
    // The id is reported back, never shown: it stays whole.
    EXPECT_EQ(n.buttons[0].action_id, std::string(1000, 'i'));
}

TEST(FreedesktopBody, EscapedOnlyForServersThatRenderMarkup)
{
    struct Case {
        std::string_view body;
        std::string_view rendered;
    };
    // Ampersands, angle brackets and both kinds of quotes are escaped. An entity already in the
    // text is escaped again, so the user sees it as it was sent.
    Case const cases[] = {
        { "plain text", "plain text" },
        { "", "" },
        { "<a href=\"https://evil.example/\">click</a>", "&lt;a href=&quot;https://evil.example/&quot;&gt;click&lt;/a&gt;" },
        { "<img src='file:///etc/passwd' alt=x/>", "&lt;img src=&apos;file:///etc/passwd&apos; alt=x/&gt;" },
        { "Tom & Jerry &amp; <b>", "Tom &amp; Jerry &amp;amp; &lt;b&gt;" },
        { "r\u00e9union \u2192 10 h", "r\u00e9union \u2192 10 h" },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(freedesktop_body(c.body, BodyMarkup::Rendered), c.rendered) << c.body;
        // A server that does not render markup would show entities literally, so it gets the body
        // unchanged.
        EXPECT_EQ(freedesktop_body(c.body, BodyMarkup::Plain), c.body) << c.body;
    }
}

}
}
