/*
 * Checks who may call what: the grant table built for the two hosts, the parsers for commands and
 * addresses, and the decision drawn from them. A page address goes through classify_origin, and
 * its result goes with the command and the labels to check_command_access, which returns the
 * entries that admit the call; an empty result is a refusal. Tests that need the full table build
 * their own through program_table, so editing one does not touch the others. The last test turns
 * the same table into page patterns.
 */
#include "bridge/access.hpp"
#include "bridge/command_text.hpp"
#include "bridge/origin.hpp"
#include "config/embedded.hpp"
#include "config/manifests.hpp"

#include "fixture.hpp"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::testing;

namespace {

// Records a failed build with its message and then returns an empty table. ASSERT macros cannot be
// used in a function that returns a value, so the caller goes on and finds no entries.
GrantTable program_table()
{
    auto table = build_grant_table(home_host, second_host);
    EXPECT_TRUE(table) << (table ? "" : table.error().message);
    return table ? std::move(*table) : GrantTable {};
}

}

TEST(GrantTable, HoldsTheSeventeenNotificationCommandsWithThreeEntriesEach)
{
    auto const table = program_table();
    std::vector<std::string> const expected = { "plugin:notification|batch", "plugin:notification|cancel",
        "plugin:notification|check_permissions", "plugin:notification|create_channel",
        "plugin:notification|delete_channel", "plugin:notification|get_active", "plugin:notification|get_pending",
        "plugin:notification|is_permission_granted", "plugin:notification|list_channels",
        "plugin:notification|notify", "plugin:notification|permission_state",
        "plugin:notification|register_action_types", "plugin:notification|register_listener",
        "plugin:notification|remove_active", "plugin:notification|remove_listener",
        "plugin:notification|request_permission", "plugin:notification|show" };
    std::vector<std::string> commands;
    // The names are gathered in the table's own order and compared with an alphabetical list, so
    // allowed must iterate by sorted key.
    for (auto const& [command, entries] : table.allowed) {
        commands.push_back(command);
        // Stops the test before entries[0] to entries[2] are read from a shorter list. The order
        // is fixed too: local, second host, home host, although build_grant_table takes the home
        // host first. Tests below rely on it when they use index 2 for the home host.
        ASSERT_EQ(entries.size(), 3u) << command;
        EXPECT_EQ(entries[0].origin.kind, OriginContext::Kind::Local) << command;
        EXPECT_EQ(entries[1].origin.kind, OriginContext::Kind::Remote) << command;
        EXPECT_EQ(entries[1].origin.source, "https://beta.orvane.fr/*") << command;
        EXPECT_EQ(entries[2].origin.kind, OriginContext::Kind::Remote) << command;
        EXPECT_EQ(entries[2].origin.source, "https://app.orvane.fr/*") << command;
        for (auto const& entry : entries) {
            ASSERT_EQ(entry.windows.size(), 1u) << command;
            EXPECT_EQ(entry.windows[0].source(), "main") << command;
            EXPECT_TRUE(entry.webviews.empty()) << command;
            EXPECT_FALSE(entry.scope) << command;
        }
    }
    EXPECT_EQ(commands, expected);
    EXPECT_TRUE(table.denied.empty());
}

TEST(GrantTable, ManifestsCarryTheNamedSets)
{
    std::vector<std::string> names;
    for (auto const& manifest : feature_manifests())
        names.push_back(manifest.name);
    EXPECT_EQ(names,
        (std::vector<std::string> { "core", "core:app", "core:event", "core:image", "core:menu", "core:path",
            "core:resources", "core:tray", "core:webview", "core:window", "notification", "opener" }));

    // Each name points to a set in another manifest, such as the default set of core:path. The
    // vectors compare in order, so a reordered list fails as well.
    EXPECT_EQ(find_feature_manifest("core")->find_set("default")->permissions,
        (std::vector<std::string> { "core:path:default", "core:event:default", "core:window:default",
            "core:webview:default", "core:app:default", "core:image:default", "core:resources:default",
            "core:menu:default", "core:tray:default" }));
    auto const* opener = find_feature_manifest("opener");
    EXPECT_EQ(opener->find_set("default")->permissions,
        (std::vector<std::string> { "allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls" }));
    auto const* urls = opener->find_permission("allow-default-urls");
    ASSERT_TRUE(urls && urls->scope);
    EXPECT_EQ(urls->scope->dump(),
        R"({"allow":[{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}]})");
    // Every command has its allow and deny pair, with "-" for "_".
    auto const* window = find_feature_manifest("core:window");
    EXPECT_TRUE(window->find_permission("allow-set-title"));
    EXPECT_TRUE(window->find_permission("deny-set-title"));
    EXPECT_EQ(find_feature_manifest("notification")->find_set("default")->permissions.size(), 17u);
}

// Only the exact lower-case prefix makes a plugin command; otherwise both parts stay empty. The
// feature ends at the first bar and the name at the second, so "plugin:a|b|c" loses its c. A
// missing bar and a missing name both give an empty name.
TEST(CommandText, SplitsFeatureAndName)
{
    struct Case {
        std::string_view text;
        bool plugin;
        std::string_view feature;
        std::string_view name;
    };
    Case const cases[] = {
        { "plugin:notification|notify", true, "notification", "notify" },
        { "plugin:notification", true, "notification", "" },
        { "plugin:a|b|c", true, "a", "b" },
        { "plugin:|x", true, "", "x" },
        { "plugin:notification|", true, "notification", "" },
        { "notify", false, "", "" },
        { "Plugin:notification|notify", false, "", "" },
        { "", false, "", "" },
    };
    for (auto const& c : cases) {
        auto const split = split_command_text(c.text);
        EXPECT_EQ(split.plugin, c.plugin) << c.text;
        EXPECT_EQ(split.feature, c.feature) << c.text;
        EXPECT_EQ(split.name, c.name) << c.text;
    }
}

// In the custom scheme form, letter case, path, query and fragment do not count, but a port, a
// user part or another host makes the address foreign. The form decides as much as the address:
// the http address of the corvid host is local under HttpHost and foreign under CustomScheme.
// Under HttpHost, https is refused as well.
TEST(Origin, LocalOnlyInTheWebViewsOwnForm)
{
    struct Case {
        std::string_view address;
        LocalForm form;
        bool local;
    };
    Case const cases[] = {
        { "corvid://localhost", LocalForm::CustomScheme, true },
        { "corvid://localhost/index.html?x#y", LocalForm::CustomScheme, true },
        { "CORVID://LOCALHOST/", LocalForm::CustomScheme, true },
        { "corvid://localhost:8080/", LocalForm::CustomScheme, false },
        { "corvid://other/", LocalForm::CustomScheme, false },
        { "corvid://user@localhost/", LocalForm::CustomScheme, false },
        { "http://corvid.localhost/", LocalForm::CustomScheme, false },
        { "https://localhost/", LocalForm::CustomScheme, false },
        { "http://corvid.localhost/", LocalForm::HttpHost, true },
        { "https://corvid.localhost/index.html", LocalForm::HttpHost, false },
        { "http://corvid.localhost:81/", LocalForm::HttpHost, false },
        { "http://ipc.localhost/", LocalForm::HttpHost, false },
        { "corvid://localhost/", LocalForm::HttpHost, false },
        { "ftp://corvid.localhost/", LocalForm::HttpHost, false },
        { "null", LocalForm::CustomScheme, false },
        { "", LocalForm::CustomScheme, false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(is_local_address(c.address, c.form), c.local) << c.address;
}

TEST(Access, OriginsWindowsAndCommands)
{
    auto const table = program_table();
    struct Case {
        std::string_view address;
        std::string_view window;
        std::string_view command;
        // How many entries admit the call. A command has one entry per origin and a page has one
        // origin, so the count is 1 or 0.
        std::size_t admitting;
    };
    Case const cases[] = {
        { "https://app.orvane.fr", "main", "plugin:notification|notify", 1 },
        { "https://app.orvane.fr/", "main", "plugin:notification|notify", 1 },
        { "https://app.orvane.fr/deep/path?q=1#frag", "main", "plugin:notification|notify", 1 },
        { "https://APP.orvane.fr/x", "main", "plugin:notification|cancel", 1 },
        { "https://beta.orvane.fr/anything", "main", "plugin:notification|is_permission_granted", 1 },
        { "corvid://localhost/index.html", "main", "plugin:notification|request_permission", 1 },
        // Wrong window.
        { "https://app.orvane.fr/", "other", "plugin:notification|notify", 0 },
        { "https://app.orvane.fr/", "main2", "plugin:notification|notify", 0 },
        { "https://app.orvane.fr/", "", "plugin:notification|notify", 0 },
        // Wrong origin.
        { "http://app.orvane.fr/", "main", "plugin:notification|notify", 0 },
        { "https://app.orvane.fr:8443/", "main", "plugin:notification|notify", 0 },
        { "https://evil.fr/", "main", "plugin:notification|notify", 0 },
        { "https://app.orvane.fr.evil.fr/", "main", "plugin:notification|notify", 0 },
        { "https://evil.fr/https://app.orvane.fr/", "main", "plugin:notification|notify", 0 },
        { "https://sub.app.orvane.fr/", "main", "plugin:notification|notify", 0 },
        { "wss://app.orvane.fr/", "main", "plugin:notification|notify", 0 },
        { "http://127.0.0.1/", "main", "plugin:notification|notify", 0 },
        { "http://corvid.localhost/", "main", "plugin:notification|notify", 0 },
        { "null", "main", "plugin:notification|notify", 0 },
        { "not a url", "main", "plugin:notification|notify", 0 },
        // Commands outside the grants.
        { "https://app.orvane.fr/", "main", "plugin:window|set_title", 0 },
        { "https://app.orvane.fr/", "main", "plugin:event|listen", 0 },
        { "https://app.orvane.fr/", "main", "plugin:opener|open_url", 0 },
        { "https://app.orvane.fr/", "main", "plugin:notification", 0 },
        { "https://app.orvane.fr/", "main", "plugin:notification|notify|x", 0 },
        { "https://app.orvane.fr/", "main", "plugin:Notification|notify", 0 },
        { "https://app.orvane.fr/", "main", "my_command", 0 },
        { "corvid://localhost/", "main", "plugin:window|set_title", 0 },
    };
    for (auto const& c : cases) {
        auto const origin = classify_origin(c.address, LocalForm::CustomScheme);
        // The one label is passed as window and as webview; this table has no webview patterns, so
        // only the window match can admit. The command is matched as whole text:
        // "plugin:notification|notify|x" splits into notification and notify, yet finds no entry.
        auto const admitting = check_command_access(table, c.command, c.window, c.window, origin);
        EXPECT_EQ(admitting.size(), c.admitting) << c.address << " " << c.window << " " << c.command;
    }
}

TEST(Access, DenyEntriesWinAndWebviewPatternsAlsoAdmit)
{
    auto table = program_table();
    auto const command = std::string("plugin:notification|notify");
    auto const origin = classify_origin("https://app.orvane.fr/", LocalForm::CustomScheme);

    // A webview pattern admits a window label the window patterns refuse.
    auto entry = table.allowed[command][2];
    // The entry is a copy of the home host's grant, so clearing its windows leaves the original in
    // place. The copy can then admit through its webview pattern alone.
    entry.windows.clear();
    entry.webviews = { *Glob::compile("side-*") };
    table.allowed[command].push_back(entry);
    // Window x fails the "main" pattern of the original entry and side-1 matches side-*, so just
    // the added entry is counted. With the webview named other, neither entry matches and the
    // count is 0.
    EXPECT_EQ(check_command_access(table, command, "x", "side-1", origin).size(), 1u);
    EXPECT_EQ(check_command_access(table, command, "x", "other", origin).size(), 0u);

    // A deny entry for the origin refuses; one for another origin does not.
    GrantEntry local_deny;
    local_deny.origin.kind = OriginContext::Kind::Local;
    table.denied[command] = { local_deny };
    EXPECT_EQ(check_command_access(table, command, "main", "main", origin).size(), 1u);
    // Reuses the home host's own grant as a denial, so origin and window are sure to match. The
    // grant is still in allowed, yet the result is empty: a matching denial overrides it.
    table.denied[command].push_back(table.allowed[command][2]);
    EXPECT_EQ(check_command_access(table, command, "main", "main", origin).size(), 0u);
}

TEST(Access, GrantedPagePatternsNameOnlyExactHosts)
{
    auto table = program_table();
    // The commands share the same three origins, so 17 times 3 entries shrink to three patterns,
    // each named once and in the order of a command's entries.
    EXPECT_EQ(granted_page_patterns(table, LocalForm::CustomScheme),
        (std::vector<std::string> { "corvid://localhost/*", "https://beta.orvane.fr/*", "https://app.orvane.fr/*" }));
    EXPECT_EQ(granted_page_patterns(table, LocalForm::HttpHost),
        (std::vector<std::string> { "http://corvid.localhost/*", "https://beta.orvane.fr/*", "https://app.orvane.fr/*" }));

    // Patterns the engine's form cannot say exactly admit no page at all.
    for (std::string_view source : { "https://app.orvane.fr:8443/*", "https://*.orvane.fr/*", "http://app.orvane.fr/*",
             "https://app.orvane.fr/inbox/*", "https://APP.orvane.fr/*", "https:///*", "https://a b/*" }) {
        // A fresh table for each source holds that one entry, so no other can supply a pattern.
        // Rounding a source to a form that fits would widen the grant: without its inbox path, for
        // example, the pattern would cover the whole host.
        GrantTable odd;
        GrantEntry entry;
        entry.origin.kind = OriginContext::Kind::Remote;
        entry.origin.source = std::string(source);
        odd.allowed["plugin:notification|notify"] = { entry };
        EXPECT_TRUE(granted_page_patterns(odd, LocalForm::CustomScheme).empty()) << source;
    }
    // The local page gets its pattern from the grants too; without entries there is none for it.
    EXPECT_TRUE(granted_page_patterns(GrantTable {}, LocalForm::CustomScheme).empty());
}
