/*
 * Exercises URL matching at three levels: remote patterns that widen what the text leaves open,
 * general URL patterns built from text or from an init, and the regular expressions that custom
 * groups rely on. Each test compiles its own pattern, checks that this gave a value, and only then
 * matches against it. Creation and the structured calls report errors apart from non-matches,
 * whereas matching a plain string folds both into false. Tables carry most cases, with the row's
 * text or name in the failure message.
 */
#include "url/pattern.hpp"
#include "url/regexp.hpp"

#include <gtest/gtest.h>


namespace orvane {
namespace {

// Passing an empty optional leaves the protocol absent, which is different from giving it an empty
// string. The pathname is always set, and all other components stay absent.
UrlPatternInit make_init(std::optional<std::string> protocol, std::string pathname)
{
    UrlPatternInit init;
    init.protocol = std::move(protocol);
    init.pathname = std::move(pathname);
    return init;
}

TEST(RemotePattern, DefaultsAdmitAnyPathQueryAndFragmentOnTheHost)
{
    struct Case {
        std::string_view pattern;
        std::string_view address;
        bool admitted;
    };
    constexpr Case cases[] = {
        { "https://app.orvane.fr/*", "https://app.orvane.fr/", true },
        { "https://app.orvane.fr/*", "https://app.orvane.fr", true },
        { "https://app.orvane.fr/*", "https://app.orvane.fr/inbox/3?tab=all#top", true },
        { "https://app.orvane.fr/*", "https://APP.orvane.fr/x", true },
        { "https://app.orvane.fr/*", "https://app.orvane.fr:443/x", true },
        { "https://app.orvane.fr/*", "http://app.orvane.fr/", false },
        { "https://app.orvane.fr/*", "https://app.orvane.fr:8443/", false },
        { "https://app.orvane.fr/*", "https://evil.fr/app.orvane.fr/", false },
        { "https://app.orvane.fr/*", "https://app.orvane.fr.evil.fr/", false },
        { "https://app.orvane.fr/*", "https://x.app.orvane.fr/", false },
        { "https://app.orvane.fr/*", "https://app.orvane.fr@evil.fr/", false },
        { "https://app.orvane.fr/*", "not an address", false },
        { "https://127.0.0.2/*", "https://127.0.0.2/page?q#f", true },
        { "https://127.0.0.2/*", "https://127.0.0.1/page", false },
        // Without a path, or with "/", the pattern still admits every path.
        { "https://app.orvane.fr", "https://app.orvane.fr/deep/path?q#h", true },
        { "https://app.orvane.fr/", "https://app.orvane.fr/deep/path?q#h", true },
        // A search or hash the text gives is kept. After "*" a "?" is a
        // modifier, so the search needs "\?".
        { "https://app.orvane.fr/*\\?only", "https://app.orvane.fr/x?only", true },
        { "https://app.orvane.fr/*\\?only", "https://app.orvane.fr/x?other", false },
        { "https://app.orvane.fr/*#frag", "https://app.orvane.fr/x#other", false },
        // An empty search or hash in the text is "any", not "none".
        { "https://app.orvane.fr/*\\?#", "https://app.orvane.fr/x?q#h", true },
    };
    for (auto const& c : cases) {
        auto pattern = compile_remote_pattern(c.pattern);
        ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error().message;
        // The string form of test() gives a plain bool, so an address that does not parse, such as
        // "not an address", is compared as false like any other non-match.
        EXPECT_EQ(pattern->test(c.address), c.admitted) << c.pattern << " against " << c.address;
    }
}

TEST(RemotePattern, ComponentsAfterTheDefaults)
{
    auto pattern = compile_remote_pattern("https://app.orvane.fr/*");
    ASSERT_TRUE(pattern);
    EXPECT_EQ(pattern->protocol(), "https");
    EXPECT_EQ(pattern->hostname(), "app.orvane.fr");
    // An empty port pattern means the scheme's default port, not any port; "*" would admit 8443 as
    // well. That is why the port stays narrow here while search, hash and username are wide.
    EXPECT_EQ(pattern->port(), "");
    EXPECT_EQ(pattern->pathname(), "/*");
    EXPECT_EQ(pattern->search(), "*");
    EXPECT_EQ(pattern->hash(), "*");
    EXPECT_EQ(pattern->username(), "*");
    // Where the text gives an empty search and hash, the plain constructor
    // keeps them exactly empty; the access check's form makes them "*".
    auto plain = UrlPattern::create("https://app.orvane.fr/*\\?#");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->search(), "");
    EXPECT_EQ(plain->hash(), "");
    // The exactly empty search component refuses "?q", which the remote form of the same text
    // accepts below.
    EXPECT_FALSE(plain->test("https://app.orvane.fr/x?q"));
    auto remote = compile_remote_pattern("https://app.orvane.fr/*\\?#");
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->search(), "*");
    EXPECT_EQ(remote->hash(), "*");
    EXPECT_TRUE(remote->test("https://app.orvane.fr/x?q#h"));
}

TEST(RemotePattern, RefusesRelativeAndMalformedText)
{
    // Three of these texts have no scheme and there is no base URL to supply one. The fourth opens
    // a regular expression group without closing it, and the last has a space inside the host.
    for (std::string_view text : { "/relative/*", "", "app.orvane.fr/*", "https://app.orvane.fr/(", "https://exa mple.com/*" })
        EXPECT_FALSE(compile_remote_pattern(text)) << text;
}

TEST(UrlPattern, ExecGivesNamedAndUnmatchedGroups)
{
    // The group "{/:part}?" is optional as a whole, so "/books/42" matches with "id" taking the
    // digits and "part" taking no share in the match.
    auto pattern = UrlPattern::create(make_init({}, "/books/:id(\\d+){/:part}?"));
    ASSERT_TRUE(pattern);
    auto result = pattern->exec(UrlPatternInput { "https://x.test/books/42", std::nullopt, std::nullopt });
    // The result has two layers: the outer one is empty on an error, the inner one when the input
    // is valid but does not match. Both must hold a value before the groups are read.
    ASSERT_TRUE(result && *result);
    auto const& groups = (*result)->pathname.groups;
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0], (std::pair<std::string, std::optional<std::string>>("id", "42")));
    // A group that took no part keeps its place in the list with an absent value, so callers can
    // tell it from a group that matched empty text.
    EXPECT_EQ(groups[1], (std::pair<std::string, std::optional<std::string>>("part", std::nullopt)));
    EXPECT_TRUE(pattern->has_regexp_groups());
    // An init input with a base URL is the caller's error, not a non-match.
    EXPECT_FALSE(pattern->exec(UrlPatternInput { std::nullopt, "https://x.test", UrlPatternInit {} }));
}

// Hostile patterns and inputs: each gives an error value or a non-match. The
// backtracking shapes end at the match limit (see RegExp.MatchLimit...).
TEST(UrlPattern, HostileTextIsAnErrorOrANonMatch)
{
    enum class Expect { CreateFails, NoMatch };
    struct Case {
        // These fields own their text because many rows are joined at run time; a view into such a
        // temporary would dangle once the table is built.
        std::string name;
        std::string pattern;
        std::string address;
        Expect expect;
    };
    // Braces are balanced, 5000 on each side, so the refusal does not come from a missing one. The
    // regular expression below is balanced too, with 1001 opening and 1001 closing parentheses.
    std::string const deep_groups = std::string(5000, '{') + "a" + std::string(5000, '}');
    std::string deep_regexp = "https://h/(";
    for (int i = 0; i < 1000; ++i)
        deep_regexp += "(?:";
    deep_regexp += "a" + std::string(1000, ')') + ")";
    Case const cases[] = {
        { "deeply nested braces", "https://h/" + deep_groups, "https://h/a", Expect::CreateFails },
        { "deeply nested regexp groups", deep_regexp, "https://h/a", Expect::CreateFails },
        { "unterminated regexp", "https://h/(a", "https://h/a", Expect::CreateFails },
        { "huge pattern", "https://h/" + std::string(100000, 'a'), "https://h/a", Expect::CreateFails },
        { "invalid UTF-8 pattern", "https://h/\xff\xfe", "https://h/a", Expect::CreateFails },
        { "overlong UTF-8 pattern", "https://h/\xc0\xaf", "https://h/a", Expect::CreateFails },
        { "surrogate in UTF-8 pattern", "https://h/\xed\xa0\x80", "https://h/a", Expect::CreateFails },
        { "nested quantifier", "https://h/((?:a+)+)b", "https://h/" + std::string(50000, 'a'), Expect::NoMatch },
        { "alternation blow-up", "https://h/((?:a|a)*)b", "https://h/" + std::string(50000, 'a'), Expect::NoMatch },
        { "backreference blow-up", "https://h/((?:(?<x>a*)\\k<x>)*)b", "https://h/" + std::string(20000, 'a'),
            Expect::NoMatch },
        { "huge input", "https://h/:a/:b", "https://h/" + std::string(4 << 20, 'a') + "/b/c", Expect::NoMatch },
        { "invalid UTF-8 host", "https://h/*", "https://\xff/", Expect::NoMatch },
        { "possessive quantifier", "https://h/(a++)", "https://h/aa", Expect::CreateFails },
        { "recursion", "https://h/(a(?R)?)", "https://h/aa", Expect::CreateFails },
        { "backtracking verb", "https://h/(a(*SKIP)b)", "https://h/ab", Expect::CreateFails },
        { "callout", "https://h/(a(?C1)b)", "https://h/ab", Expect::CreateFails },
    };
    for (auto const& c : cases) {
        auto pattern = UrlPattern::create(c.pattern);
        if (c.expect == Expect::CreateFails) {
            EXPECT_FALSE(pattern) << c.name;
            // A refused pattern leaves nothing to match against, so the address in such a row is
            // never used.
            continue;
        }
        ASSERT_TRUE(pattern) << c.name << ": " << pattern.error().message;
        // The "huge input" row fails by shape: the pattern has two path segments and the address
        // has three, the first of them 4,194,304 letters long. The repeated "a" rows lack the
        // final "b".
        EXPECT_FALSE(pattern->test(c.address)) << c.name;
        // Invalid UTF-8 in an init input is a non-match as well.
        auto const init = pattern->test(UrlPatternInput { std::nullopt, std::nullopt, make_init({}, "/\xff") });
        // The call must succeed and hold false; an error value would fail this check.
        EXPECT_TRUE(init && !*init) << c.name;
    }
}

TEST(UrlPattern, MarkerCodePointInFixedTextIsPlainText)
{
    // U+E000 in a hostname-free opaque path is percent-encoded; in an init
    // pattern on a custom scheme it must still match only itself.
    auto pattern = UrlPattern::create(make_init("x", "a\xee\x80\x80"));
    ASSERT_TRUE(pattern);
    EXPECT_TRUE(pattern->test("x:a\xee\x80\x80"));
    // This rules out the code point being dropped or treated as a marker, since the pattern would
    // then match "a" alone.
    EXPECT_FALSE(pattern->test("x:a"));
}

// The ECMAScript layer in front of PCRE2: what ECMAScript ("v" flag) refuses
// is refused, and what differs in meaning is translated.
TEST(RegExp, EcmaScriptSyntaxAndMeaning)
{
    struct Case {
        std::string_view source;
        std::string_view subject;
        std::optional<bool> matches; // absent: the source must be refused
    };
    // Several rows turn on meaning rather than syntax. In "^\\1(a)$" the reference comes before
    // its group has captured, so in ECMAScript it matches empty text and "a" passes. The pair D83D
    // DE00 joins to 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, one code point. The NUL subject
    // gives its length, because a view made from the bare literal would stop at the NUL and be
    // empty.
    constexpr Case cases[] = {
        { "^a{2}$", "aa", true },
        { "^a{2,}$", "aaa", true },
        { "^a{,2}$", "a", std::nullopt },
        { "^a{$", "a{", std::nullopt },
        { "^a}$", "a}", std::nullopt },
        { "^]$", "]", std::nullopt },
        { "^a**$", "a", std::nullopt },
        { "^a*+$", "a", std::nullopt },
        { "^(?>a)$", "a", std::nullopt },
        { "^(?i)a$", "A", std::nullopt },
        { "^(?#c)a$", "a", std::nullopt },
        { "^\\Aa$", "a", std::nullopt },
        { "^\\Qa\\E$", "a", std::nullopt },
        { "^\\m$", "m", std::nullopt },
        { "^\\x{41}$", "A", std::nullopt },
        { "^\\pL$", "a", std::nullopt },
        { "^(?=a)*a$", "a", std::nullopt },
        { "^\\1(a)$", "a", true },
        { "^(a)\\2$", "a", std::nullopt },
        { "^\\k<n>$", "", std::nullopt },
        { "^[a-]$", "-", std::nullopt },
        { "^[(]$", "(", std::nullopt },
        { "^[a&&&b]$", "a", std::nullopt },
        { "^[z-a]$", "a", std::nullopt },
        // No POSIX classes: a nested class of ":", "a", "l", "p", "h".
        { "^[[:alpha:]]$", ":", true },
        { "^[[:alpha:]]$", "b", false },
        { "^\\v$", "\x0b", true },
        { "^\\v$", "\n", false },
        { "^\\0$", std::string_view("\0", 1), true },
        { "^\\01$", "", std::nullopt },
        { "^\\d$", "\xd9\xa3", false }, // ARABIC-INDIC DIGIT THREE: \d is ASCII only
        { "^\\w$", "\xc3\xa9", false },
        { "^\\s$", "\xef\xbb\xbf", true }, // U+FEFF is white space
        { "^.$", "\n", false },
        { "^.$", "\xe2\x80\xa8", false },
        { "^.$", "\xc3\xa9", true },
        { "^a$", "a\n", false },
        { "^[]$", "", false },
        { "^[^]$", "\n", true },
        { "^\\u{1F600}$", "\xf0\x9f\x98\x80", true },
        { "^\\uD83D\\uDE00$", "\xf0\x9f\x98\x80", true },
        { "^\\uD800$", "", std::nullopt },
        { "^[\\d--[5-9]]$", "3", true },
        { "^[\\d--[5-9]]$", "7", false },
        { "^[\\w&&\\d]$", "4", true },
        { "^[\\w&&\\d]$", "x", false },
        { "^[^[a-c]]$", "d", true },
        { "^[^[a-c]]$", "b", false },
        { "^[[a-c][x-z]]$", "y", true },
        { "^(?<name>a)\\k<name>$", "aa", true },
        { "^(?<a>x)(?<a>y)$", "xy", std::nullopt },
        { "^(?<=a)b$", "b", false },
    };
    for (auto const& c : cases) {
        auto regexp = RegExp::compile(c.source);
        // This asks whether an expectation is present, not whether it is false; rows that expect a
        // non-match go on to the checks below.
        if (!c.matches) {
            EXPECT_FALSE(regexp) << c.source << " translated to " << (regexp ? regexp->translated() : "");
            continue;
        }
        ASSERT_TRUE(regexp) << c.source << ": " << regexp.error().message;
        EXPECT_EQ(regexp->test(c.subject), *c.matches) << c.source << " (" << regexp->translated() << ")";
    }
}

TEST(RegExp, IgnoreCaseFoldsBeyondAscii)
{
    // Lower and upper case of the accented letter differ in their second UTF-8 byte, 0xa9 against
    // 0x89, so folding has to work on code points rather than on ASCII letters.
    auto regexp = RegExp::compile("^\xc3\xa9t\xc3\xa9$", RegExpOptions { true, false });
    ASSERT_TRUE(regexp);
    EXPECT_TRUE(regexp->test("\xc3\x89T\xc3\x89"));
}

TEST(RegExp, MatchLimitEndsCatastrophicBacktracking)
{
    auto regexp = RegExp::compile("^(a+)+b$", {}, RegExpLimits { 100'000, 64 * 1024 });
    ASSERT_TRUE(regexp);
    // Forty letters can be split among the nested repeats in 2^39 ways, and "!" makes each of them
    // fail. The closing "b" keeps the subject from being rejected early for lacking a letter the
    // pattern requires.
    std::string const subject = std::string(40, 'a') + "!b";
    auto const result = regexp->exec(subject);
    EXPECT_FALSE(result) << "expected the match limit to be hit";
    // The same stop that exec() reports as an error is a plain false here, so callers of test()
    // cannot tell it from a non-match.
    EXPECT_FALSE(regexp->test(subject));
}

}
}
