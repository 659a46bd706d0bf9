// URL Pattern Standard
#include "url/pattern.hpp"

#include "url/regexp.hpp"

#include <ada.h>
#include <array>
#include <cassert>

namespace orvane {

namespace {

using Text = std::u32string;
using TextView = std::u32string_view;

// ---- Code points ------------------------------------------------------------

Result<Text> decode_utf8(std::string_view input)
{
    // One byte per code point is the smallest case, so the byte count is an upper bound for the
    // reserve and the string does not grow while decoding.
    Text out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size();) {
        auto const lead = static_cast<unsigned char>(input[i]);
        // The top bits of the lead byte give the sequence length, and 0 marks a stray continuation
        // byte or a lead of 0xF8 and above. The length is checked against the input before any
        // continuation byte is read, so a sequence cut off at the end is an error rather than a
        // read past the end.
        std::size_t const length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > input.size())
            return make_error("invalid UTF-8");
        // Keeps the payload bits of the lead byte; the loop then shifts in six bits per
        // continuation byte. For E2 82 AC the value goes 0x2, 0x82, 0x20AC.
        char32_t cp = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        for (std::size_t k = 1; k < length; ++k) {
            auto const c = static_cast<unsigned char>(input[i + k]);
            if ((c & 0xC0) != 0x80)
                return make_error("invalid UTF-8");
            cp = (cp << 6) | (c & 0x3F);
        }
        // Smallest code point that needs each length, indexed by length (index 0 is unused). It
        // refuses overlong forms: C0 80 decodes to 0, which is below 0x80. Together with the range
        // and surrogate checks it gives each code point one accepted byte form, so comparing
        // decoded text is reliable.
        constexpr std::array<char32_t, 5> minimum { 0, 0, 0x80, 0x800, 0x10000 };
        if (cp < minimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return make_error("invalid UTF-8");
        out += cp;
        i += length;
    }
    return out;
}

// Inverse of decode_utf8. It does not check its input: a surrogate or a value above U+10FFFF would
// be written out as bytes that decode_utf8 refuses, so callers pass code points that came from
// decode_utf8 or from ASCII literals. U+20AC takes the three-byte branch and gives E2 82 AC.
std::string encode_utf8(TextView input)
{
    std::string out;
    out.reserve(input.size());
    for (char32_t const cp : input) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// Widens byte by byte, which is correct for ASCII alone. It is used for the decimal names that
// PatternParser gives to unnamed groups.
Text ascii_text(std::string_view ascii)
{
    return Text(ascii.begin(), ascii.end());
}

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// ECMAScript IdentifierStart / IdentifierPart, through PCRE2's Unicode tables.
bool is_valid_name_code_point(char32_t cp, bool first)
{
    // ASCII is settled without touching the regular expressions, which covers the usual names. A
    // digit is accepted after the first position but not in it; that keeps written names apart
    // from the numeric names "0", "1" and so on that the parser generates.
    if (cp < 0x80) {
        bool const letter = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || cp == '$' || cp == '_';
        return letter || (!first && is_ascii_digit(cp));
    }
    // Zero-width non-joiner and joiner may continue a name but not start one. They are tested by
    // value because ID_Continue does not contain them.
    if (!first && (cp == 0x200C || cp == 0x200D))
        return true;
    // Function-local statics, so the two expressions are compiled once, on the first non-ASCII
    // code point, and reused by later calls.
    static RegExp const start = *RegExp::compile("^\\p{ID_Start}$");
    static RegExp const part = *RegExp::compile("^\\p{ID_Continue}$");
    if (cp >= 0xD800 && cp <= 0xDFFF)
        return false;
    std::string const text = encode_utf8(TextView(&cp, 1));
    return first ? start.test(text) : part.test(text);
}

// ---- Tokenizer ----------------------------------------------------------------
// URL Pattern Standard, "tokenizing"

enum class TokenType { Open, Close, Regexp, Name, Char, EscapedChar, OtherModifier, Asterisk, End, InvalidChar };
// Strict is for the text of one component, where a malformed piece is an error. Lenient is for a
// whole constructor string, where characters such as the ":" of "://" are not valid pattern syntax
// but still have to come through as tokens.
enum class TokenizePolicy { Strict, Lenient };

// One lexical unit. index is where the unit begins in the input, counted in code points and
// including its sigil, while value holds only the payload: for ":id" at offset 5, index is 5 and
// value is "id". ConstructorStringParser cuts the input by index and PatternParser reads value, so
// the two must not be mixed up.
struct Token {
    TokenType type;
    std::size_t index;
    Text value;
};

// Splits pattern text into tokens in one left-to-right pass and ends the list with an End token
// whose value is empty. m_index is the start of the current token and moves only in add_token;
// m_next_index is a read cursor that name() and regexp() may run ahead and that is reset from
// m_index for the next token. An object serves for one run, since run() moves the token list out.
class Tokenizer {
public:
    Tokenizer(TextView input, TokenizePolicy policy) : m_input(input), m_policy(policy) { }

    // URL Pattern Standard, "tokenize"
    Result<std::vector<Token>> run()
    {
        while (m_index < m_input.size()) {
            // A strict error adds no token and so leaves m_index where it was. Without this check
            // the loop would read the same character forever.
            if (m_error)
                break;
            seek_and_get_next_code_point(m_index);
            if (m_code_point == '*') {
                add_token_with_default_position_and_length(TokenType::Asterisk);
                continue;
            }
            if (m_code_point == '+' || m_code_point == '?') {
                add_token_with_default_position_and_length(TokenType::OtherModifier);
                continue;
            }
            if (m_code_point == '\\') {
                // A backslash needs a following character. This test also keeps
                // get_next_code_point below from reading past the end.
                if (m_index == m_input.size() - 1) {
                    tokenizing_error(m_next_index, m_index);
                    continue;
                }
                std::size_t const escaped_index = m_next_index;
                get_next_code_point();
                // The value starts after the backslash while the token's index stays on it. For
                // "\*" at offset 0 the token has index 0 and value "*", and scanning resumes at 2.
                add_token_with_default_length(TokenType::EscapedChar, m_next_index, escaped_index);
                continue;
            }
            if (m_code_point == '{') {
                add_token_with_default_position_and_length(TokenType::Open);
                continue;
            }
            if (m_code_point == '}') {
                add_token_with_default_position_and_length(TokenType::Close);
                continue;
            }
            if (m_code_point == ':') {
                name();
                continue;
            }
            if (m_code_point == '(') {
                regexp();
                continue;
            }
            add_token_with_default_position_and_length(TokenType::Char);
        }
        if (m_error)
            return tl::unexpected(*m_error);
        // The End token sits at the input's length, so a component that runs to the end of the
        // string can be cut with the same index arithmetic as any other. PatternParser and
        // ConstructorStringParser both rely on it being last.
        add_token_with_default_length(TokenType::End, m_index, m_index);
        return std::move(m_tokens);
    }

private:
    // Called with the read cursor just after ":". Takes the longest run of name characters, so
    // ":id-x" gives the name "id" and leaves "-x" for the main loop.
    void name()
    {
        std::size_t name_position = m_next_index;
        std::size_t const name_start = name_position;
        while (name_position < m_input.size()) {
            seek_and_get_next_code_point(name_position);
            bool const first = name_position == name_start;
            if (!is_valid_name_code_point(m_code_point, first))
                break;
            name_position = m_next_index;
        }
        if (name_position <= name_start) {
            tokenizing_error(name_start, m_index);
            return;
        }
        add_token_with_default_length(TokenType::Name, name_position, name_start);
    }

    // Called with the read cursor just after "(". Finds the matching ")" by counting depth and
    // stores the text between as the value. For "(a(?:b)c)" the depth goes 1, 2, 1, 0 and the
    // value is "a(?:b)c". Errors give the body's start as the next position, so in lenient mode
    // just the "(" becomes InvalidChar and the body is tokenized again as ordinary text.
    void regexp()
    {
        std::size_t depth = 1;
        std::size_t regexp_position = m_next_index;
        std::size_t const regexp_start = regexp_position;
        bool error = false;
        while (regexp_position < m_input.size()) {
            seek_and_get_next_code_point(regexp_position);
            // Expressions are limited to ASCII. This also means that a written expression cannot
            // hold the U+E000 marker that generate_regexp_and_names inserts.
            if (m_code_point >= 0x80) {
                tokenizing_error(regexp_start, m_index);
                error = true;
                break;
            }
            // A leading "?" would turn the surrounding parentheses into a special group such as
            // "(?:", and the part would lose the capture that its name stands for.
            if (regexp_position == regexp_start && m_code_point == '?') {
                tokenizing_error(regexp_start, m_index);
                error = true;
                break;
            }
            // The escaped character is stepped over together with its backslash, so "\(" and "\)"
            // do not change the depth. Character classes are not tracked, so a parenthesis inside
            // "[...]" has to be escaped as well.
            if (m_code_point == '\\') {
                if (regexp_position == m_input.size() - 1) {
                    tokenizing_error(regexp_start, m_index);
                    error = true;
                    break;
                }
                get_next_code_point();
                if (m_code_point >= 0x80) {
                    tokenizing_error(regexp_start, m_index);
                    error = true;
                    break;
                }
                regexp_position = m_next_index;
                continue;
            }
            if (m_code_point == ')') {
                --depth;
                if (depth == 0) {
                    regexp_position = m_next_index;
                    break;
                }
            } else if (m_code_point == '(') {
                ++depth;
                // A "(" as the last character has nothing after it to look at; the read below
                // would go past the end.
                if (regexp_position == m_input.size() - 1) {
                    tokenizing_error(regexp_start, m_index);
                    error = true;
                    break;
                }
                // Looks one character ahead and then puts the cursor back, so the "?" is scanned
                // again as a normal character. A plain nested "(" is refused because it would add
                // a numbered capture and shift the captures that match_component pairs with names
                // by position.
                std::size_t const temporary_position = m_next_index;
                get_next_code_point();
                if (m_code_point != '?') {
                    tokenizing_error(regexp_start, m_index);
                    error = true;
                    break;
                }
                m_next_index = temporary_position;
            }
            regexp_position = m_next_index;
        }
        if (error)
            return;
        // The input ended before the parentheses were balanced.
        if (depth != 0) {
            tokenizing_error(regexp_start, m_index);
            return;
        }
        // regexp_position is one past the closing ")", so one more is taken off to leave it out.
        // In "(ab)" the positions are 4 and 1, which gives a length of 2. An empty body, "()", is
        // refused.
        std::size_t const regexp_length = regexp_position - regexp_start - 1;
        if (regexp_length == 0) {
            tokenizing_error(regexp_start, m_index);
            return;
        }
        add_token(TokenType::Regexp, regexp_position, regexp_start, regexp_length);
    }

    // Reads without a bounds check: m_next_index must be below the input's length. Callers test
    // this first, either in their loop condition or with an explicit last-character test.
    void get_next_code_point()
    {
        m_code_point = m_input[m_next_index];
        ++m_next_index;
    }
    void seek_and_get_next_code_point(std::size_t index)
    {
        m_next_index = index;
        get_next_code_point();
    }
    // The only place that moves m_index, and it does so after the token has recorded the old value
    // as its start. The value is copied out of the input, so tokens do not depend on the input
    // view staying alive.
    void add_token(TokenType type, std::size_t next_position, std::size_t value_position, std::size_t value_length)
    {
        m_tokens.push_back({ type, m_index, Text(m_input.substr(value_position, value_length)) });
        m_index = next_position;
    }
    void add_token_with_default_length(TokenType type, std::size_t next_position, std::size_t value_position)
    {
        add_token(type, next_position, value_position, next_position - value_position);
    }
    void add_token_with_default_position_and_length(TokenType type)
    {
        add_token_with_default_length(type, m_next_index, m_index);
    }
    // In strict mode the error is recorded for run() to return, and no token is added. In lenient
    // mode the text from value_position up to next_position becomes one InvalidChar token and
    // scanning goes on after it. The offset in the message counts code points, not bytes.
    void tokenizing_error(std::size_t next_position, std::size_t value_position)
    {
        if (m_policy == TokenizePolicy::Strict) {
            m_error = Error { "invalid pattern `" + encode_utf8(m_input) + "` at offset " + std::to_string(value_position) };
            return;
        }
        add_token_with_default_length(TokenType::InvalidChar, next_position, value_position);
    }

    TextView m_input;
    TokenizePolicy m_policy;
    std::vector<Token> m_tokens;
    std::size_t m_index = 0;
    std::size_t m_next_index = 0;
    char32_t m_code_point = 0;
    std::optional<Error> m_error;
};

// ---- Pattern parser -----------------------------------------------------------
// URL Pattern Standard, "parsing patterns"

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
// Optional is "?", ZeroOrMore is "*" and OneOrMore is "+". The modifier applies to a part with its
// prefix and suffix, not just to the captured text.
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

// One parsed piece of a component. FixedText uses value and modifier and leaves the name empty.
// The other types have a name, and their value is filled for Regexp alone: for the two wildcard
// types it is empty, because the expression is generated again from the options. prefix, suffix
// and fixed text are already canonical and are literal text, not pattern syntax.
struct Part {
    PartType type;
    Text value;
    Modifier modifier;
    Text name;
    Text prefix;
    Text suffix;
};

// delimiter is the character that a segment wildcard stops at. prefix is the one character that,
// standing right before a group, belongs to the group without braces: with "/" as prefix, "/:id?"
// makes the slash optional along with the id.
struct Options {
    std::optional<char32_t> delimiter;
    std::optional<char32_t> prefix;
    bool ignore_case = false;
};

constexpr Options default_options {};
constexpr Options hostname_options { U'.', std::nullopt, false };
constexpr Options pathname_options { U'/', U'/', false };

using EncodingCallback = Result<std::string> (*)(std::string_view);

constexpr std::u32string_view full_wildcard_regexp_value = U".*";
// generate_regexp_and_names puts this character into the expression for an optional group that has
// neither prefix nor suffix. Literal text spells the same code point as an escape and written
// expressions are ASCII, so a raw U+E000 in a generated expression comes from there alone.
constexpr std::u32string_view empty_capture_marker_text = U"\uE000";

// URL Pattern Standard, "escape a regexp string"
Text escape_regexp_string(TextView input)
{
    // The result matches the input literally when placed outside a character class, and it is also
    // used for the delimiter inside "[^...]". "a.b" becomes "a\.b".
    constexpr std::u32string_view specials = U".+*?^${}()[]|/\\";
    Text result;
    for (char32_t const c : input) {
        // Never the internal marker, whatever the text holds.
        if (c == empty_capture_marker_text[0]) {
            result += U"\\u{E000}";
            continue;
        }
        if (specials.find(c) != TextView::npos)
            result += U'\\';
        result += c;
    }
    return result;
}

// URL Pattern Standard, "escape a pattern string"
Text escape_pattern_string(TextView input)
{
    // Puts a backslash before each character that the tokenizer would treat as syntax, so that
    // parsing the result gives back the same literal text: "a+b" becomes "a\+b". Both the printed
    // pattern and text inherited from a base URL go through here.
    constexpr std::u32string_view specials = U"+*?:{}()\\";
    Text result;
    for (char32_t const c : input) {
        if (specials.find(c) != TextView::npos)
            result += U'\\';
        result += c;
    }
    return result;
}

// URL Pattern Standard, "generate a segment wildcard regexp"
Text segment_wildcard_regexp(Options const& options)
{
    // Gives "[^\/]+?" for pathnames, "[^\.]+?" for hostnames and "[^]+?", which is one or more of
    // any character, when there is no delimiter. PatternParser compares written expressions with
    // this exact text, so both sides have to come from this function.
    Text result = U"[^";
    if (options.delimiter)
        result += escape_regexp_string(TextView(&*options.delimiter, 1));
    result += U"]+?";
    return result;
}

// None gives empty text, so callers can append the result without a test.
TextView modifier_text(Modifier modifier)
{
    switch (modifier) {
    case Modifier::ZeroOrMore:
        return U"*";
    case Modifier::Optional:
        return U"?";
    case Modifier::OneOrMore:
        return U"+";
    case Modifier::None:
        break;
    }
    return U"";
}

// Turns the text of one component into parts. Literal characters collect in m_pending_fixed_value
// and are written out as a single FixedText part when a group, a modified literal or the end is
// reached. An object serves for one run, and it keeps a reference to the options, which must
// outlive it.
class PatternParser {
public:
    PatternParser(Options const& options, EncodingCallback callback)
        : m_options(options), m_callback(callback), m_segment_wildcard_regexp(segment_wildcard_regexp(options))
    {
    }

    // URL Pattern Standard, "parse a pattern string"
    Result<std::vector<Part>> run(TextView input)
    {
        auto tokens = Tokenizer(input, TokenizePolicy::Strict).run();
        if (!tokens)
            return tl::unexpected(tokens.error());
        m_tokens = std::move(*tokens);
        while (m_index < m_tokens.size()) {
            // The character is taken before it is known whether a group follows. If one does, it
            // is a candidate prefix; if not, it falls through to the fixed text below. In the
            // pathname "/foo/:id?" the first four characters become the fixed text "/foo" and the
            // last slash becomes the prefix of "id".
            Token const* char_token = try_consume(TokenType::Char);
            Token const* name_token = try_consume(TokenType::Name);
            Token const* regexp_or_wildcard_token = try_consume_regexp_or_wildcard(name_token);
            if (name_token || regexp_or_wildcard_token) {
                Text prefix;
                if (char_token)
                    prefix = char_token->value;
                // Only the option's prefix character attaches to a group. Any other character is
                // literal text that stands before the group: in "v:id" the "v" goes to the pending
                // text and the group has no prefix.
                if (!prefix.empty() && (!m_options.prefix || prefix != TextView(&*m_options.prefix, 1))) {
                    m_pending_fixed_value += prefix;
                    prefix.clear();
                }
                // The pending text has to be written out before the group is added, or the parts
                // would end up in the wrong order.
                if (auto r = maybe_add_part_from_pending_fixed_value(); !r)
                    return tl::unexpected(r.error());
                Token const* modifier_token = try_consume_modifier();
                if (auto r = add_part(prefix, name_token, regexp_or_wildcard_token, U"", modifier_token); !r)
                    return tl::unexpected(r.error());
                continue;
            }
            Token const* fixed_token = char_token;
            if (!fixed_token)
                fixed_token = try_consume(TokenType::EscapedChar);
            if (fixed_token) {
                m_pending_fixed_value += fixed_token->value;
                continue;
            }
            if (try_consume(TokenType::Open)) {
                // Inside braces, text before and after the group is its prefix and suffix,
                // whatever the characters are. With no group, as in "{abc}", the first
                // consume_text takes everything and the suffix stays empty, which add_part relies
                // on. Braces do not nest: an inner "{" is no text, so the "}" test fails.
                Text const prefix = consume_text();
                name_token = try_consume(TokenType::Name);
                regexp_or_wildcard_token = try_consume_regexp_or_wildcard(name_token);
                Text const suffix = consume_text();
                if (!try_consume(TokenType::Close))
                    return make_error("invalid pattern `" + encode_utf8(input) + "`: expected \"}\"");
                Token const* modifier_token = try_consume_modifier();
                if (auto r = add_part(prefix, name_token, regexp_or_wildcard_token, suffix, modifier_token); !r)
                    return tl::unexpected(r.error());
                continue;
            }
            // Reached at the end of the input or at a token that cannot stand here, such as a
            // stray "}" or the "+" in "a+". Trailing literal text is written out in either case,
            // and then anything but End is an error.
            if (auto r = maybe_add_part_from_pending_fixed_value(); !r)
                return tl::unexpected(r.error());
            if (!try_consume(TokenType::End))
                return make_error("invalid pattern `" + encode_utf8(input) + "`: unexpected token");
        }
        return std::move(m_parts);
    }

private:
    // Returns the token and steps past it, or returns null and leaves the position alone when the
    // type differs. The pointer goes into m_tokens, so that vector must not change while parsing.
    // End is consumed last, so there is a current token to look at until then.
    Token const* try_consume(TokenType type)
    {
        assert(m_index < m_tokens.size());
        Token const& next = m_tokens[m_index];
        if (next.type != type)
            return nullptr;
        ++m_index;
        return &next;
    }
    // "*" is a modifier directly after a group and a wildcard elsewhere, so it is tried here
    // before the main loop sees it. In "**" the first is the wildcard and the second its modifier.
    Token const* try_consume_modifier()
    {
        if (auto const* token = try_consume(TokenType::OtherModifier))
            return token;
        return try_consume(TokenType::Asterisk);
    }
    // After a name, "*" is left for try_consume_modifier: ":a*" is the group "a" repeated, not a
    // name followed by a wildcard.
    Token const* try_consume_regexp_or_wildcard(Token const* name_token)
    {
        Token const* token = try_consume(TokenType::Regexp);
        if (!name_token && !token)
            token = try_consume(TokenType::Asterisk);
        return token;
    }
    Text consume_text()
    {
        Text result;
        while (true) {
            Token const* token = try_consume(TokenType::Char);
            if (!token)
                token = try_consume(TokenType::EscapedChar);
            if (!token)
                break;
            result += token->value;
        }
        return result;
    }

    // The callback works on UTF-8 bytes, so the text goes out to UTF-8 and back. The result can be
    // longer than the input: in a pathname "é" becomes "%C3%A9".
    Result<Text> encode(TextView value)
    {
        auto encoded = m_callback(encode_utf8(value));
        if (!encoded)
            return tl::unexpected(encoded.error());
        return decode_utf8(*encoded);
    }

    // Encodes the whole run of literal text in one call, because canonical forms such as those of
    // a hostname depend on more than single characters. Does nothing when there is no pending
    // text, so it can be called at each boundary.
    Result<void> maybe_add_part_from_pending_fixed_value()
    {
        if (m_pending_fixed_value.empty())
            return {};
        auto encoded = encode(m_pending_fixed_value);
        if (!encoded)
            return tl::unexpected(encoded.error());
        m_pending_fixed_value.clear();
        m_parts.push_back({ PartType::FixedText, std::move(*encoded), Modifier::None, {}, {}, {} });
        return {};
    }

    // FixedText parts have an empty name, and the name passed in is not empty, so they do not
    // match. Generated names cannot clash with written ones, since a written name does not begin
    // with a digit.
    bool is_duplicate_name(TextView name) const
    {
        for (auto const& part : m_parts) {
            if (part.name == name)
                return true;
        }
        return false;
    }

    // URL Pattern Standard, "add a part"
    Result<void> add_part(TextView prefix, Token const* name_token, Token const* regexp_or_wildcard_token,
        TextView suffix, Token const* modifier_token)
    {
        Modifier modifier = Modifier::None;
        if (modifier_token) {
            if (modifier_token->value == U"?")
                modifier = Modifier::Optional;
            else if (modifier_token->value == U"*")
                modifier = Modifier::ZeroOrMore;
            else if (modifier_token->value == U"+")
                modifier = Modifier::OneOrMore;
        }
        // Braces without a group or modifier have no effect of their own. Their text joins the
        // pending literal, so "ex{am}ple" is canonicalised as the single word "example".
        if (!name_token && !regexp_or_wildcard_token && modifier == Modifier::None) {
            m_pending_fixed_value += prefix;
            return {};
        }
        if (auto r = maybe_add_part_from_pending_fixed_value(); !r)
            return r;
        // A modified literal such as "{abc}?" must stay a part of its own, because the modifier
        // applies to this text alone. An empty one, "{}?", leaves no part at all.
        if (!name_token && !regexp_or_wildcard_token) {
            assert(suffix.empty());
            if (prefix.empty())
                return {};
            auto encoded = encode(prefix);
            if (!encoded)
                return tl::unexpected(encoded.error());
            m_parts.push_back({ PartType::FixedText, std::move(*encoded), modifier, {}, {}, {} });
            return {};
        }
        Text regexp_value;
        if (!regexp_or_wildcard_token)
            regexp_value = m_segment_wildcard_regexp;
        else if (regexp_or_wildcard_token->type == TokenType::Asterisk)
            regexp_value = full_wildcard_regexp_value;
        else
            regexp_value = regexp_or_wildcard_token->value;
        PartType type = PartType::Regexp;
        // An expression written out in full is treated like the wildcard it equals: "(.*)" becomes
        // a FullWildcard, the same as "*". Patterns that mean the same thus get the same parts,
        // and such a group does not count in has_regexp_groups.
        if (regexp_value == m_segment_wildcard_regexp) {
            type = PartType::SegmentWildcard;
            regexp_value.clear();
        } else if (regexp_value == full_wildcard_regexp_value) {
            type = PartType::FullWildcard;
            regexp_value.clear();
        }
        Text name;
        if (name_token) {
            name = name_token->value;
        } else if (regexp_or_wildcard_token) {
            name = ascii_text(std::to_string(m_next_numeric_name));
            ++m_next_numeric_name;
        }
        if (is_duplicate_name(name))
            return make_error("duplicate group name `" + encode_utf8(name) + "` in pattern");
        // Prefix and suffix are encoded separately, since the group between them has no fixed
        // text. The callbacks therefore have to accept fragments of a component, and they return
        // empty text for empty input.
        auto encoded_prefix = encode(prefix);
        if (!encoded_prefix)
            return tl::unexpected(encoded_prefix.error());
        auto encoded_suffix = encode(suffix);
        if (!encoded_suffix)
            return tl::unexpected(encoded_suffix.error());
        m_parts.push_back(
            { type, std::move(regexp_value), modifier, std::move(name), std::move(*encoded_prefix), std::move(*encoded_suffix) });
        return {};
    }

    // Held by reference; see the lifetime rule on the class.
    Options const& m_options;
    EncodingCallback m_callback;
    Text m_segment_wildcard_regexp;
    std::vector<Token> m_tokens;
    std::vector<Part> m_parts;
    // Literal text seen since the last part was added, not yet encoded.
    Text m_pending_fixed_value;
    std::size_t m_index = 0;
    std::size_t m_next_numeric_name = 0;
};

// URL Pattern Standard, "generate a regular expression and name list"
std::pair<Text, std::vector<Text>> generate_regexp_and_names(std::vector<Part> const& parts, Options const& options)
{
    // Builds one anchored expression for the whole component. Each part that is not FixedText adds
    // its name to the list in the same order as its capture opens, and match_component depends on
    // that order.
    Text result = U"^";
    std::vector<Text> names;
    for (auto const& part : parts) {
        if (part.type == PartType::FixedText) {
            // An unmodified literal needs no wrapper. With a modifier the non-capturing group
            // makes it apply to the whole text, so "{ab}?" gives "(?:ab)?" and not "ab?".
            if (part.modifier == Modifier::None) {
                result += escape_regexp_string(part.value);
            } else {
                result += U"(?:" + escape_regexp_string(part.value) + U")";
                result += modifier_text(part.modifier);
            }
            continue;
        }
        assert(!part.name.empty());
        names.push_back(part.name);
        Text regexp_value = part.value;
        if (part.type == PartType::SegmentWildcard)
            regexp_value = segment_wildcard_regexp(options);
        else if (part.type == PartType::FullWildcard)
            regexp_value = full_wildcard_regexp_value;
        // With no prefix or suffix a repeated group is written "((?:x)+)". The repetition sits
        // inside the capture, so the group holds the entire run and not just the last round.
        if (part.prefix.empty() && part.suffix.empty()) {
            if (part.modifier == Modifier::None)
                result += U"(" + regexp_value + U")";
            else if (part.modifier == Modifier::Optional)
                result += U"(?:(" + regexp_value + U")" + Text(empty_capture_marker_text) + U")?";
            else
                result += U"((?:" + regexp_value + U")" + Text(modifier_text(part.modifier)) + U")";
            continue;
        }
        // The prefix and suffix lie outside the capture but inside the modified group. The
        // pathname "/a/:id?" gives "^\/a(?:\/([^\/]+?))?$", which matches "/a" with no value and
        // "/a/7" with the value "7".
        if (part.modifier == Modifier::None || part.modifier == Modifier::Optional) {
            result += U"(?:" + escape_regexp_string(part.prefix) + U"(" + regexp_value + U")"
                + escape_regexp_string(part.suffix) + U")" + Text(modifier_text(part.modifier));
            continue;
        }
        // Between two rounds the suffix of one and the prefix of the next must both appear, and
        // both are part of the captured text. For "/:p+" the expression is
        // "(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))", so "/a/b" matches with the value "a/b".
        // ZeroOrMore then makes the whole piece optional.
        result += U"(?:" + escape_regexp_string(part.prefix) + U"((?:" + regexp_value + U")(?:"
            + escape_regexp_string(part.suffix) + escape_regexp_string(part.prefix) + U"(?:" + regexp_value
            + U"))*)" + escape_regexp_string(part.suffix) + U")";
        if (part.modifier == Modifier::ZeroOrMore)
            result += U"?";
    }
    // The anchors at both ends make a pattern describe the whole component and not some stretch of
    // it.
    result += U"$";
    return { std::move(result), std::move(names) };
}

// URL Pattern Standard, "generate a pattern string"
Text generate_pattern_string(std::vector<Part> const& parts, Options const& options)
{
    // Writes the parts back as pattern text that should parse to the same parts. Most of the work
    // is deciding where braces are needed, since neighbouring parts can run together when they are
    // printed side by side.
    Text result;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        Part const& part = parts[index];
        Part const* previous = index > 0 ? &parts[index - 1] : nullptr;
        Part const* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
        if (part.type == PartType::FixedText) {
            if (part.modifier == Modifier::None) {
                result += escape_pattern_string(part.value);
                continue;
            }
            result += U"{" + escape_pattern_string(part.value) + U"}" + Text(modifier_text(part.modifier));
            continue;
        }
        // Generated names begin with a digit and are not printed, because a parser would number
        // the group again by itself.
        bool const custom_name = !is_ascii_digit(part.name[0]);
        // A suffix, or a prefix other than the option's own character, can be expressed with
        // braces alone.
        bool needs_grouping = !part.suffix.empty()
            || (!part.prefix.empty() && (!options.prefix || part.prefix != TextView(&*options.prefix, 1)));
        // Something that follows a bare name could be read as part of it. "{:a}b" without its
        // braces would be ":ab", a group called "ab"; "{:a}(x)" would be ":a(x)", the group "a"
        // with its own expression.
        if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard && part.modifier == Modifier::None
            && next && next->prefix.empty() && next->suffix.empty()) {
            if (next->type == PartType::FixedText) {
                if (!next->value.empty() && is_valid_name_code_point(next->value[0], false))
                    needs_grouping = true;
            } else if (!next->name.empty() && is_ascii_digit(next->name[0])) {
                needs_grouping = true;
            }
        }
        // The previous literal ends in the prefix character but the group does not own it. In a
        // pathname "/{:id}" printed as "/:id" would make the slash the group's prefix.
        if (!needs_grouping && part.prefix.empty() && previous && previous->type == PartType::FixedText
            && !previous->value.empty() && options.prefix && previous->value.back() == *options.prefix)
            needs_grouping = true;
        assert(!part.name.empty());
        if (needs_grouping)
            result += U"{";
        result += escape_pattern_string(part.prefix);
        if (custom_name)
            result += U":" + part.name;
        if (part.type == PartType::Regexp) {
            result += U"(" + part.value + U")";
        } else if (part.type == PartType::SegmentWildcard && !custom_name) {
            // An unnamed segment wildcard has no short form, so its expression is written out; the
            // parser recognises that text and gives the part the same type again.
            result += U"(" + segment_wildcard_regexp(options) + U")";
        } else if (part.type == PartType::FullWildcard) {
            // A bare "*" directly after an unmodified group would be read as that group's
            // modifier. It is used only where the parser sees a wildcard: at the start, after
            // fixed text, after a modifier, in braces or behind a prefix. Otherwise "(.*)" is
            // written, as in "{:a}(.*)".
            if (!custom_name
                && (!previous || previous->type == PartType::FixedText || previous->modifier != Modifier::None
                    || needs_grouping || !part.prefix.empty()))
                result += U"*";
            else
                result += U"(" + Text(full_wildcard_regexp_value) + U")";
        }
        // Keeps the name from swallowing the suffix: a group "a" with suffix "b" is printed as
        // "{:a\b}". Characters that need escaping as syntax are not name characters, so the
        // backslash is not doubled by the call below.
        if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty()
            && is_valid_name_code_point(part.suffix[0], false))
            result += U"\\";
        result += escape_pattern_string(part.suffix);
        if (needs_grouping)
            result += U"}";
        result += modifier_text(part.modifier);
    }
    return result;
}

// ---- Canonicalisation -----------------------------------------------------------
// URL Pattern Standard, "canon encoding callbacks"
// The parsing steps run on ada with a dummy address, the way the standard
// runs the URL parser with a state override.

constexpr std::array<std::string_view, 6> special_schemes { "ftp", "file", "http", "https", "ws", "wss" };

// Compares the exact text, so the scheme has to be lower case and free of pattern syntax. A
// pattern such as "http{s}?" is not special here; matches_special_scheme answers the question for
// compiled patterns.
bool is_special_scheme(std::string_view scheme)
{
    for (auto const s : special_schemes) {
        if (s == scheme)
            return true;
    }
    return false;
}

// Empty when the scheme has no default port, which includes "file" and the schemes that are not
// special.
std::string_view default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return "80";
    if (scheme == "https" || scheme == "wss")
        return "443";
    if (scheme == "ftp")
        return "21";
    return {};
}

// The URL parser drops these three characters wherever they occur. The percent-encoding helper
// does not, and would turn a tab into "%09", so they have to be removed first.
std::string without_tab_or_newline(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (char const c : value) {
        if (c != '\t' && c != '\n' && c != '\r')
            out += c;
    }
    return out;
}

Result<std::string> canonicalize_protocol(std::string_view value)
{
    if (value.empty())
        return std::string();
    // The scheme is parsed in front of a dummy host, which brings it to lower case: "HTTP" gives
    // "http". get_protocol includes the final ":", which the last line cuts off.
    auto parsed = ada::parse<ada::url_aggregator>(std::string(value) + "://dummy.test", nullptr);
    if (!parsed)
        return make_error("invalid protocol `" + std::string(value) + "`");
    auto const protocol = parsed->get_protocol();
    return std::string(protocol.substr(0, protocol.size() - 1));
}

Result<std::string> canonicalize_username(std::string_view value)
{
    if (value.empty())
        return std::string();
    return ada::unicode::percent_encode(without_tab_or_newline(value), ada::character_sets::USERINFO_PERCENT_ENCODE);
}

// Passwords use the same percent-encode set as usernames.
Result<std::string> canonicalize_password(std::string_view value)
{
    return canonicalize_username(value);
}

// The URL Standard's forbidden host code points.
bool is_forbidden_host_code_point(char c)
{
    // The length is given because the list begins with a NUL; built from the pointer alone the
    // view would stop there and be empty.
    constexpr std::string_view forbidden { "\0\t\n\r #/:<>?@[\\]^|", 18 };
    return forbidden.find(c) != std::string_view::npos;
}

// Hostname text is refused when it holds a forbidden host code point ("/",
// "#", "?", "@", ":", "\\", ...), rather than cut at the first delimiter the
// way the URL parser's hostname state would: a pattern "example.com/x" must
// not quietly become "example.com" and admit more than it says. Valid text
// gets the special-scheme form (IDNA, IPv4, lower case) when it has one, and
// otherwise its opaque-host form ("bad%hostname" stays as it is).
Result<std::string> canonicalize_hostname(std::string_view value)
{
    if (value.empty())
        return std::string();
    std::string const stripped = without_tab_or_newline(value);
    auto special = ada::parse<ada::url_aggregator>("https://dummy.invalid/", nullptr);
    // Has to come before the loop below, which refuses the brackets and colons that an IPv6
    // literal is made of.
    if (stripped.front() == '[') {
        // An IPv6 address literal, as addresses give it.
        if (stripped.back() != ']' || !special->set_hostname(stripped))
            return make_error("invalid hostname `" + std::string(value) + "`");
        return std::string(special->get_hostname());
    }
    for (char const c : stripped) {
        if (is_forbidden_host_code_point(c))
            return make_error("invalid hostname `" + std::string(value) + "`");
    }
    if (special->set_hostname(stripped))
        return std::string(special->get_hostname());
    // A scheme that is not special takes the host as opaque text, without the IDNA and IPv4 steps,
    // so text that fails as a domain name can still have a form here.
    auto opaque = ada::parse<ada::url_aggregator>("fake://dummy.invalid/", nullptr);
    if (!opaque->set_hostname(stripped))
        return make_error("invalid hostname `" + std::string(value) + "`");
    return std::string(opaque->get_hostname());
}

// URL Pattern Standard, "canonicalize an ipv6 hostname"
Result<std::string> canonicalize_ipv6_hostname(std::string_view value)
{
    // Checks characters but not structure, because the callback may see only a fragment such as
    // "[2001:DB8:" in front of a group. Hex digits are brought to lower case, giving "[2001:db8:",
    // as in a serialised address. A dot is refused, so the form with an embedded IPv4 address is
    // not accepted.
    std::string result;
    for (char const c : value) {
        bool const hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '[' && c != ']' && c != ':')
            return make_error("invalid IPv6 hostname `" + std::string(value) + "`");
        result += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return result;
}

// The URL parser's port state with a state override: leading digits are the
// port and whatever follows them ends it; no digits at all is an error, as is
// a number above 65535. The scheme's default port becomes "".
Result<std::string> canonicalize_port_for(std::string_view value, std::optional<std::string_view> protocol)
{
    if (value.empty())
        return std::string();
    std::string const stripped = without_tab_or_newline(value);
    std::size_t digits = 0;
    while (digits < stripped.size() && stripped[digits] >= '0' && stripped[digits] <= '9')
        ++digits;
    if (digits == 0)
        return make_error("invalid port `" + std::string(value) + "`");
    std::uint32_t port = 0;
    // The range is tested after each digit, so the value before a multiplication is at most 65535
    // and the 32-bit number cannot overflow, however long the input is. Leading zeros disappear:
    // "0080" gives 80.
    for (std::size_t i = 0; i < digits; ++i) {
        port = port * 10 + static_cast<std::uint32_t>(stripped[i] - '0');
        if (port > 65535)
            return make_error("port out of range `" + std::string(value) + "`");
    }
    std::string result = std::to_string(port);
    // For http "80" becomes empty, since an address on its default port is serialised without one.
    // Without a protocol the number is kept.
    if (protocol && result == default_port(*protocol))
        return std::string();
    return result;
}

// The encoding callback has no room for a protocol, so default ports are not dropped here;
// UrlPattern::create does that before the port is compiled.
Result<std::string> canonicalize_port(std::string_view value)
{
    return canonicalize_port_for(value, std::nullopt);
}

Result<std::string> canonicalize_pathname(std::string_view value)
{
    if (value.empty())
        return std::string();
    bool const leading_slash = value.front() == '/';
    // The path setter would put a slash before a fragment that has none. "/-" is placed there
    // instead and taken off again: "a b" becomes "/-a b", then "/-a%20b", then "a%20b". The "-"
    // also keeps a leading ".." from being resolved as a dot segment.
    std::string modified = leading_slash ? "" : "/-";
    modified += value;
    auto dummy = ada::parse<ada::url_aggregator>("fake://dummy.test/", nullptr);
    dummy->set_pathname(modified);
    std::string result(dummy->get_pathname());
    // Dot segments can shorten the path below the two added characters: "a/.." comes back as "/",
    // and the result is then empty.
    if (!leading_slash)
        result = result.size() >= 2 ? result.substr(2) : std::string();
    return result;
}

// The opaque path state: tab and newlines dropped, the path ends at "?" or
// "#", C0 controls and non-ASCII percent-encoded.
Result<std::string> canonicalize_opaque_pathname(std::string_view value)
{
    if (value.empty())
        return std::string();
    std::string stripped = without_tab_or_newline(value);
    auto const end = stripped.find_first_of("?#");
    if (end != std::string::npos)
        stripped.resize(end);
    return ada::unicode::percent_encode(stripped, ada::character_sets::C0_CONTROL_PERCENT_ENCODE);
}

Result<std::string> canonicalize_search(std::string_view value)
{
    if (value.empty())
        return std::string();
    std::string stripped = without_tab_or_newline(value);
    // A "#" ends the query, as it would in an address: "a b#c" gives "a%20b". Text after it is
    // dropped without an error.
    auto const end = stripped.find('#');
    if (end != std::string::npos)
        stripped.resize(end);
    return ada::unicode::percent_encode(stripped, ada::character_sets::QUERY_PERCENT_ENCODE);
}

Result<std::string> canonicalize_hash(std::string_view value)
{
    if (value.empty())
        return std::string();
    return ada::unicode::percent_encode(without_tab_or_newline(value), ada::character_sets::FRAGMENT_PERCENT_ENCODE);
}

// ---- Components -------------------------------------------------------------------

struct Component {
    // The normalised pattern text, which the accessors of UrlPattern return. It can differ from
    // what was passed in.
    std::string pattern_string;
    // Set in each Component that compile_component returns, and the matching functions dereference
    // it without a test. It is empty only in a default-constructed one, such as the members of a
    // fresh Impl.
    std::optional<RegExp> regexp;
    // Entry i names capture i in the list that the expression's exec returns.
    std::vector<std::string> group_names;
    bool has_regexp_groups = false;
};

// URL Pattern Standard, "compile a component"
Result<Component> compile_component(std::string_view input, EncodingCallback callback, Options const& options)
{
    // The whole pipeline for one component: decode, parse into parts, generate the expression and
    // its names, compile it, then print the parts again. The callback is applied to literal text
    // while parsing, so both outputs are built from canonical text.
    auto text = decode_utf8(input);
    if (!text)
        return tl::unexpected(text.error());
    auto parts = PatternParser(options, callback).run(*text);
    if (!parts)
        return tl::unexpected(parts.error());
    auto [regexp_string, names] = generate_regexp_and_names(*parts, options);
    auto regexp = RegExp::compile(encode_utf8(regexp_string), RegExpOptions { options.ignore_case, true });
    if (!regexp)
        return tl::unexpected(regexp.error());
    Component component { encode_utf8(generate_pattern_string(*parts, options)), std::move(*regexp), {}, false };
    for (auto const& name : names)
        component.group_names.push_back(encode_utf8(name));
    for (auto const& part : *parts) {
        // Looks at the part types after wildcards have been recognised, so "(.*)" does not set the
        // flag while "(\d+)" does.
        if (part.type == PartType::Regexp)
            component.has_regexp_groups = true;
    }
    return component;
}

// URL Pattern Standard, "protocol component matches a special scheme"
bool matches_special_scheme(Component const& protocol)
{
    // Asks whether the pattern admits at least one special scheme. "http{s}?" and "*" do, "data"
    // does not. The answer decides how the pathname is treated.
    for (auto const scheme : special_schemes) {
        if (protocol.regexp->test(scheme))
            return true;
    }
    return false;
}

// ---- Constructor string parser ----------------------------------------------------
// URL Pattern Standard, "constructor string parsing"

enum class State { Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done };

class ConstructorStringParser {
public:
    explicit ConstructorStringParser(TextView input) : m_input(input) { }

    // URL Pattern Standard, "parse a constructor string"
    Result<UrlPatternInit> run()
    {
        auto tokens = Tokenizer(m_input, TokenizePolicy::Lenient).run();
        if (!tokens)
            return tl::unexpected(tokens.error());
        m_tokens = std::move(*tokens);
        while (m_token_index < m_tokens.size()) {
            // The step for this round. change_state and rewind set it to 0 after placing
            // m_token_index themselves, so that the next round looks at that token in the new
            // state.
            m_token_increment = 1;
            if (m_tokens[m_token_index].type == TokenType::End) {
                if (m_state == State::Init) {
                    rewind();
                    if (is_hash_prefix())
                        change_state(State::Hash, 1);
                    else if (is_search_prefix())
                        change_state(State::Search, 1);
                    else
                        change_state(State::Pathname, 0);
                    m_token_index += m_token_increment;
                    continue;
                }
                if (m_state == State::Authority) {
                    rewind_and_set_state(State::Hostname);
                    m_token_index += m_token_increment;
                    continue;
                }
                // Storing the last component happens here; the End token's index is the input's
                // length, so the text is cut up to the end.
                change_state(State::Done, 0);
                break;
            }
            // Delimiters inside braces belong to the pattern, not to the address structure, so
            // tokens are skipped until the group closes. A "/" in "{/x}?" thus does not start the
            // pathname.
            if (is_group_open()) {
                ++m_group_depth;
                m_token_index += m_token_increment;
                continue;
            }
            if (m_group_depth > 0) {
                if (!is_group_close()) {
                    m_token_index += m_token_increment;
                    continue;
                }
                --m_group_depth;
            }
            if (auto r = step(); !r)
                return tl::unexpected(r.error());
            m_token_index += m_token_increment;
        }
        if (m_result.hostname && !m_result.port)
            m_result.port = "";
        return std::move(m_result);
    }

private:
    Result<void> step()
    {
        switch (m_state) {
        case State::Init:
            // The suffix shows that a protocol is present, but its text starts at the beginning,
            // so the tokens are read again in the Protocol state.
            if (is_protocol_suffix())
                rewind_and_set_state(State::Protocol);
            break;
        case State::Protocol:
            if (is_protocol_suffix()) {
                // Must run before change_state, because it compiles the protocol text that ends at
                // the current token. The answer is needed both here and for the default pathname
                // later.
                if (auto r = compute_protocol_matches_special_scheme(); !r)
                    return r;
                State next_state = State::Pathname;
                std::size_t skip = 1;
                // "://" is three tokens, which are skipped together. A special scheme has an
                // authority even without the slashes, so "https:example.com" goes to Authority
                // with just the colon skipped, while "data:foo" goes straight to the pathname.
                if (next_is_authority_slashes()) {
                    next_state = State::Authority;
                    skip = 3;
                } else if (m_protocol_matches_special_scheme) {
                    next_state = State::Authority;
                }
                change_state(next_state, skip);
            }
            break;
        case State::Authority:
            // Authority is only a look ahead. An "@" before the path means that a username comes
            // first; either way the same tokens are read again in the state chosen here.
            if (is_identity_terminator())
                rewind_and_set_state(State::Username);
            else if (is_pathname_start() || is_search_prefix() || is_hash_prefix())
                rewind_and_set_state(State::Hostname);
            break;
        case State::Username:
            if (is_password_prefix())
                change_state(State::Password, 1);
            else if (is_identity_terminator())
                change_state(State::Hostname, 1);
            break;
        case State::Password:
            if (is_identity_terminator())
                change_state(State::Hostname, 1);
            break;
        case State::Hostname:
            // Counts brackets so that the colons in "[::1]:8080" are not taken for the port
            // delimiter until the bracket has closed.
            if (is_ipv6_open())
                ++m_ipv6_bracket_depth;
            else if (is_ipv6_close())
                --m_ipv6_bracket_depth;
            else if (is_port_prefix() && m_ipv6_bracket_depth == 0)
                change_state(State::Port, 1);
            else if (is_pathname_start())
                change_state(State::Pathname, 0);
            else if (is_search_prefix())
                change_state(State::Search, 1);
            else if (is_hash_prefix())
                change_state(State::Hash, 1);
            break;
        case State::Port:
            if (is_pathname_start())
                change_state(State::Pathname, 0);
            else if (is_search_prefix())
                change_state(State::Search, 1);
            else if (is_hash_prefix())
                change_state(State::Hash, 1);
            break;
        case State::Pathname:
            if (is_search_prefix())
                change_state(State::Search, 1);
            else if (is_hash_prefix())
                change_state(State::Hash, 1);
            break;
        case State::Search:
            if (is_hash_prefix())
                change_state(State::Hash, 1);
            break;
        case State::Hash:
            break;
        case State::Done:
            assert(false);
            break;
        }
        return {};
    }

    // Null for Init, Authority and Done, which have no text of their own to store.
    std::optional<std::string>* field(State state)
    {
        switch (state) {
        case State::Protocol:
            return &m_result.protocol;
        case State::Username:
            return &m_result.username;
        case State::Password:
            return &m_result.password;
        case State::Hostname:
            return &m_result.hostname;
        case State::Port:
            return &m_result.port;
        case State::Pathname:
            return &m_result.pathname;
        case State::Search:
            return &m_result.search;
        case State::Hash:
            return &m_result.hash;
        default:
            return nullptr;
        }
    }

    static bool one_of(State state, std::initializer_list<State> states)
    {
        for (auto const s : states) {
            if (s == state)
                return true;
        }
        return false;
    }

    // URL Pattern Standard, "change state"
    void change_state(State new_state, std::size_t skip)
    {
        // The text runs from m_component_start to the current token, so it has to be stored before
        // either position moves.
        if (auto* target = field(m_state))
            *target = make_component_string();
        if (m_state != State::Init && new_state != State::Done) {
            using enum State;
            if (one_of(m_state, { Protocol, Authority, Username, Password }) && one_of(new_state, { Port, Pathname, Search, Hash })
                && !m_result.hostname)
                m_result.hostname = "";
            if (one_of(m_state, { Protocol, Authority, Username, Password, Hostname, Port }) && one_of(new_state, { Search, Hash })
                && !m_result.pathname)
                m_result.pathname = m_protocol_matches_special_scheme ? "/" : "";
            if (one_of(m_state, { Protocol, Authority, Username, Password, Hostname, Port, Pathname }) && new_state == Hash
                && !m_result.search)
                m_result.search = "";
        }
        m_state = new_state;
        m_token_index += skip;
        m_component_start = m_token_index;
        m_token_increment = 0;
    }

    void rewind()
    {
        m_token_index = m_component_start;
        m_token_increment = 0;
    }
    void rewind_and_set_state(State state)
    {
        rewind();
        m_state = state;
    }

    // Reading past the end gives the End token, whose empty value equals no character. Looking two
    // tokens ahead for "//" therefore needs no bounds check of its own.
    Token const& safe_token(std::size_t index) const
    {
        if (index < m_tokens.size())
            return m_tokens[index];
        assert(!m_tokens.empty() && m_tokens.back().type == TokenType::End);
        return m_tokens.back();
    }
    // True when the token stands for this literal character. InvalidChar counts, since the lenient
    // tokenizer produces it for the ":" in "://". The type has to be tested as well as the value,
    // because a one-letter name or a "?" modifier also has a single-character value.
    bool is_non_special_pattern_char(std::size_t index, char32_t value) const
    {
        Token const& token = safe_token(index);
        if (token.value.size() != 1 || token.value[0] != value)
            return false;
        return token.type == TokenType::Char || token.type == TokenType::EscapedChar || token.type == TokenType::InvalidChar;
    }
    bool is_protocol_suffix() const { return is_non_special_pattern_char(m_token_index, ':'); }
    bool next_is_authority_slashes() const
    {
        return is_non_special_pattern_char(m_token_index + 1, '/') && is_non_special_pattern_char(m_token_index + 2, '/');
    }
    bool is_identity_terminator() const { return is_non_special_pattern_char(m_token_index, '@'); }
    bool is_password_prefix() const { return is_non_special_pattern_char(m_token_index, ':'); }
    bool is_port_prefix() const { return is_non_special_pattern_char(m_token_index, ':'); }
    bool is_pathname_start() const { return is_non_special_pattern_char(m_token_index, '/'); }
    bool is_search_prefix() const
    {
        if (is_non_special_pattern_char(m_token_index, '?'))
            return true;
        // A bare "?" comes as a modifier token and is ambiguous. After a name, an expression, "}"
        // or "*" it modifies that group; elsewhere it starts the search. "/foo?a=1" has a search,
        // "/:id?" does not, and "/:id\?a=1" forces one with the escape handled above.
        if (m_tokens[m_token_index].value != U"?")
            return false;
        if (m_token_index == 0)
            return true;
        auto const type = safe_token(m_token_index - 1).type;
        return type != TokenType::Name && type != TokenType::Regexp && type != TokenType::Close && type != TokenType::Asterisk;
    }
    bool is_hash_prefix() const { return is_non_special_pattern_char(m_token_index, '#'); }
    bool is_group_open() const { return m_tokens[m_token_index].type == TokenType::Open; }
    bool is_group_close() const { return m_tokens[m_token_index].type == TokenType::Close; }
    bool is_ipv6_open() const { return is_non_special_pattern_char(m_token_index, '['); }
    bool is_ipv6_close() const { return is_non_special_pattern_char(m_token_index, ']'); }

    // Cuts the original text by token index and does not join token values, since those have lost
    // colons, parentheses and backslashes that the component parser still needs.
    std::string make_component_string() const
    {
        assert(m_token_index < m_tokens.size());
        std::size_t const end_index = m_tokens[m_token_index].index;
        std::size_t const start_index = safe_token(m_component_start).index;
        return encode_utf8(m_input.substr(start_index, end_index - start_index));
    }

    // Compiles the protocol just to test it; the compiled form is thrown away and
    // UrlPattern::create compiles the same text again.
    Result<void> compute_protocol_matches_special_scheme()
    {
        auto component = compile_component(make_component_string(), canonicalize_protocol, default_options);
        if (!component)
            return tl::unexpected(component.error());
        m_protocol_matches_special_scheme = matches_special_scheme(*component);
        return {};
    }

    TextView m_input;
    std::vector<Token> m_tokens;
    UrlPatternInit m_result;
    // Token index, not a text offset, of the first token in the current component.
    std::size_t m_component_start = 0;
    std::size_t m_token_index = 0;
    std::size_t m_token_increment = 1;
    std::size_t m_group_depth = 0;
    // Signed, because a "]" without an opening bracket takes it below zero.
    std::ptrdiff_t m_ipv6_bracket_depth = 0;
    bool m_protocol_matches_special_scheme = false;
    State m_state = State::Init;
};

// ---- URLPatternInit processing ------------------------------------------------------
// URL Pattern Standard, "process a urlpatterninit"

enum class InitType { Pattern, Url };

// Text from a base URL is literal, so in a pattern its special characters are escaped: a base path
// "/a+b" becomes "/a\+b". The parts of a parsed URL are ASCII, so the decoding succeeds.
std::string process_base_url_string(std::string_view input, InitType type)
{
    if (type != InitType::Pattern)
        return std::string(input);
    return encode_utf8(escape_pattern_string(*decode_utf8(input)));
}

// In a pattern the first slash may be escaped or open a group, so "\/a" and "{/a}" count as
// absolute and are not joined to the base path.
bool is_absolute_pathname(std::string_view input, InitType type)
{
    if (input.empty())
        return false;
    if (input[0] == '/')
        return true;
    if (type == InitType::Url)
        return false;
    if (input.size() < 2)
        return false;
    return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

Result<UrlPatternInit> process_init(UrlPatternInit const& init, InitType type)
{
    UrlPatternInit result;
    // For a URL a missing component means empty, and exec dereferences all eight fields on the
    // strength of this. For a pattern they stay absent, and create turns them into "*".
    if (type == InitType::Url) {
        result.protocol = result.username = result.password = result.hostname = "";
        result.port = result.pathname = result.search = result.hash = "";
    }
    std::optional<ada::url_aggregator> base_url;
    if (init.base_url) {
        auto parsed = ada::parse<ada::url_aggregator>(*init.base_url, nullptr);
        if (!parsed)
            return make_error("invalid base URL `" + *init.base_url + "`");
        base_url = std::move(*parsed);
        auto const protocol = base_url->get_protocol();
        if (!init.protocol)
            result.protocol = process_base_url_string(protocol.substr(0, protocol.size() - 1), type);
        // Credentials are inherited for URLs alone. In a pattern they stay absent, so a base URL
        // with a username does not limit the pattern to that user.
        if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port && !init.username)
            result.username = process_base_url_string(base_url->get_username(), type);
        if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port && !init.username && !init.password)
            result.password = process_base_url_string(base_url->get_password(), type);
        if (!init.protocol && !init.hostname)
            result.hostname = process_base_url_string(base_url->has_hostname() ? base_url->get_hostname() : "", type);
        if (!init.protocol && !init.hostname && !init.port)
            result.port = process_base_url_string(base_url->get_port(), type);
        if (!init.protocol && !init.hostname && !init.port && !init.pathname)
            result.pathname = process_base_url_string(base_url->get_pathname(), type);
        if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search) {
            auto const search = base_url->get_search();
            result.search = process_base_url_string(search.empty() ? search : search.substr(1), type);
        }
        if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search && !init.hash) {
            auto const hash = base_url->get_hash();
            result.hash = process_base_url_string(hash.empty() ? hash : hash.substr(1), type);
        }
    }
    bool const pattern = type == InitType::Pattern;
    if (init.protocol) {
        // A protocol may be given with its colon, as in "https:"; the colon is not part of the
        // component.
        std::string_view stripped = *init.protocol;
        if (!stripped.empty() && stripped.back() == ':')
            stripped.remove_suffix(1);
        if (pattern) {
            result.protocol = std::string(stripped);
        } else {
            auto value = canonicalize_protocol(stripped);
            if (!value)
                return tl::unexpected(value.error());
            result.protocol = *value;
        }
    }
    auto process = [&](std::optional<std::string> const& in, std::optional<std::string>& out, EncodingCallback canonicalize) -> Result<void> {
        if (!in)
            return {};
        // Pattern text is passed on unchanged because it may hold syntax that canonicalising would
        // damage. Its literal pieces are encoded later, while the component is compiled.
        if (pattern) {
            out = *in;
            return {};
        }
        auto value = canonicalize(*in);
        if (!value)
            return tl::unexpected(value.error());
        out = std::move(*value);
        return {};
    };
    if (auto r = process(init.username, result.username, canonicalize_username); !r)
        return tl::unexpected(r.error());
    if (auto r = process(init.password, result.password, canonicalize_password); !r)
        return tl::unexpected(r.error());
    if (auto r = process(init.hostname, result.hostname, canonicalize_hostname); !r)
        return tl::unexpected(r.error());
    if (init.port) {
        if (pattern) {
            result.port = *init.port;
        } else {
            // Uses the protocol settled above, from init or from the base, so this has to come
            // after it. With "https", the port "443" becomes empty.
            auto value = canonicalize_port_for(*init.port, result.protocol);
            if (!value)
                return tl::unexpected(value.error());
            result.port = *value;
        }
    }
    if (init.pathname) {
        std::string pathname = *init.pathname;
        // A relative pathname replaces what follows the last slash of the base path: "c" on
        // "/a/b.html" gives "/a/c". An opaque path has no directories, so it is left out. In a
        // pattern the base path is escaped before it is joined, which leaves its slashes as they
        // are.
        if (base_url && !base_url->has_opaque_path && !is_absolute_pathname(pathname, type)) {
            std::string const base_path = process_base_url_string(base_url->get_pathname(), type);
            auto const slash = base_path.rfind('/');
            if (slash != std::string::npos)
                pathname = base_path.substr(0, slash + 1) + pathname;
        }
        if (pattern) {
            result.pathname = pathname;
        } else {
            std::string const protocol = result.protocol.value_or("");
            // An unknown protocol is treated like a special one, so its pathname gets the
            // hierarchical form with dot segments resolved.
            auto value = (is_special_scheme(protocol) || protocol.empty()) ? canonicalize_pathname(pathname)
                                                                          : canonicalize_opaque_pathname(pathname);
            if (!value)
                return tl::unexpected(value.error());
            result.pathname = *value;
        }
    }
    if (init.search) {
        std::string_view stripped = *init.search;
        if (!stripped.empty() && stripped.front() == '?')
            stripped.remove_prefix(1);
        if (pattern) {
            result.search = std::string(stripped);
        } else {
            auto value = canonicalize_search(stripped);
            if (!value)
                return tl::unexpected(value.error());
            result.search = *value;
        }
    }
    if (init.hash) {
        std::string_view stripped = *init.hash;
        if (!stripped.empty() && stripped.front() == '#')
            stripped.remove_prefix(1);
        if (pattern) {
            result.hash = std::string(stripped);
        } else {
            auto value = canonicalize_hash(stripped);
            if (!value)
                return tl::unexpected(value.error());
            result.hash = *value;
        }
    }
    return result;
}

// Looks at the start of the pattern text, where the bracket may be escaped or stand in a group:
// "[", "\[" and "{[" all select the IPv6 callback in create.
bool hostname_is_ipv6(std::string_view input)
{
    if (input.size() < 2)
        return false;
    return input[0] == '[' || ((input[0] == '{' || input[0] == '\\') && input[1] == '[');
}

// An absent field counts as valid.
bool is_valid_utf8(std::optional<std::string> const& text)
{
    return !text || decode_utf8(*text).has_value();
}

bool init_is_valid_utf8(UrlPatternInit const& init)
{
    return is_valid_utf8(init.protocol) && is_valid_utf8(init.username) && is_valid_utf8(init.password)
        && is_valid_utf8(init.hostname) && is_valid_utf8(init.port) && is_valid_utf8(init.pathname)
        && is_valid_utf8(init.search) && is_valid_utf8(init.hash) && is_valid_utf8(init.base_url);
}

// In bytes. A pattern of exactly this length is accepted. For a UrlPatternInit the limit applies
// to the sum of all fields, base URL included.
constexpr std::size_t max_pattern_length = 64 * 1024;

// Pattern text with no pattern syntax at all: it can only match itself.
bool is_literal_pattern(std::string_view text)
{
    return text.find_first_of("{}()*+?:\\") == std::string_view::npos;
}

bool init_too_long(UrlPatternInit const& init)
{
    std::size_t total = 0;
    for (auto const* field : { &init.protocol, &init.username, &init.password, &init.hostname, &init.port,
             &init.pathname, &init.search, &init.hash, &init.base_url }) {
        if (*field)
            total += (*field)->size();
    }
    return total > max_pattern_length;
}

}

// ---- UrlPattern ------------------------------------------------------------------

struct UrlPattern::Impl {
    Component protocol, username, password, hostname, port, pathname, search, hash;
};

// create fills the Impl first and hands it over as const, so a compiled pattern does not change
// afterwards.
UrlPattern::UrlPattern(std::shared_ptr<Impl const> impl) : m_impl(std::move(impl)) { }
UrlPattern::UrlPattern(UrlPattern&&) noexcept = default;
UrlPattern& UrlPattern::operator=(UrlPattern&&) noexcept = default;
UrlPattern::UrlPattern(UrlPattern const&) = default;
UrlPattern& UrlPattern::operator=(UrlPattern const&) = default;
UrlPattern::~UrlPattern() = default;

Result<UrlPatternInit> parse_constructor_string(std::string_view input)
{
    // The length is tested before decoding, so an oversized pattern costs no further work.
    if (input.size() > max_pattern_length)
        return make_error("URL pattern too long");
    auto text = decode_utf8(input);
    if (!text)
        return make_error("URL pattern is not valid UTF-8");
    // The decoded text lives until the parser has finished; the result holds its own UTF-8 strings
    // and does not refer to it.
    return ConstructorStringParser(*text).run();
}

Result<UrlPattern> UrlPattern::create(
    std::string_view constructor_string, std::optional<std::string_view> base_url, UrlPatternOptions options)
{
    auto init = parse_constructor_string(constructor_string);
    if (!init)
        return tl::unexpected(init.error());
    // Without a protocol or a base URL the pattern says nothing about where it applies. It is
    // refused here, because the overload below would fill the gaps with "*".
    if (!base_url && !init->protocol)
        return make_error("URL pattern `" + std::string(constructor_string) + "` is relative and has no base URL");
    if (base_url)
        init->base_url = std::string(*base_url);
    return create(*init, options);
}

// URL Pattern Standard, "url pattern create"
Result<UrlPattern> UrlPattern::create(UrlPatternInit const& init, UrlPatternOptions options)
{
    // Validity is checked once for all fields before anything is parsed, so later steps can report
    // errors about the pattern itself.
    if (!init_is_valid_utf8(init))
        return make_error("URL pattern is not valid UTF-8");
    if (init_too_long(init))
        return make_error("URL pattern too long");
    auto processed = process_init(init, InitType::Pattern);
    if (!processed)
        return tl::unexpected(processed.error());
    for (auto* field : { &processed->protocol, &processed->username, &processed->password, &processed->hostname,
             &processed->port, &processed->pathname, &processed->search, &processed->hash }) {
        // What the pattern leaves out matches anything. Fields that were set to empty by the
        // constructor string parser are present and stay empty, so they match only an empty
        // component.
        if (!*field)
            *field = "*";
    }
    // Parsed addresses have an empty port when it is the default one, so a pattern for "https"
    // with port "443" could not match unless it is emptied too. This needs a literal protocol:
    // "http{s}?" keeps its port as written.
    if (is_special_scheme(*processed->protocol) && *processed->port == default_port(*processed->protocol))
        processed->port = "";
    // A literal port that the protocol's canonical form reduces to its
    // default port ("80 " for http) is that default port too.
    if (is_special_scheme(*processed->protocol) && is_literal_pattern(*processed->port)) {
        auto const canonical = canonicalize_port_for(*processed->port, *processed->protocol);
        if (canonical && canonical->empty())
            processed->port = "";
    }

    auto impl = std::make_shared<Impl>();
    auto compile = [](std::string const& input, EncodingCallback callback, Options const& component_options,
                       Component& out) -> Result<void> {
        auto component = compile_component(input, callback, component_options);
        if (!component)
            return tl::unexpected(component.error());
        out = std::move(*component);
        return {};
    };
    // Ignoring case applies to the pathname, search and hash. The other components are compiled
    // with fixed options and stay case-sensitive; literal protocols and hostnames have already
    // been brought to lower case by their callbacks.
    Options compile_options = default_options;
    compile_options.ignore_case = options.ignore_case;
    Options path_options = pathname_options;
    path_options.ignore_case = options.ignore_case;
    bool const ipv6 = hostname_is_ipv6(*processed->hostname);
    // The protocol goes first, since the choice for the pathname below tests its compiled form.
    Result<void> steps[] = {
        compile(*processed->protocol, canonicalize_protocol, default_options, impl->protocol),
    };
    if (!steps[0])
        return tl::unexpected(steps[0].error());
    // The list is built before the loop starts, so all of these are compiled even when one fails;
    // the first error in this order is returned.
    for (auto&& r : {
             compile(*processed->username, canonicalize_username, default_options, impl->username),
             compile(*processed->password, canonicalize_password, default_options, impl->password),
             compile(*processed->hostname, ipv6 ? canonicalize_ipv6_hostname : canonicalize_hostname,
                 hostname_options, impl->hostname),
             compile(*processed->port, canonicalize_port, default_options, impl->port),
         }) {
        if (!r)
            return tl::unexpected(r.error());
    }
    // If the protocol can be a special scheme, the pathname is split at slashes and a slash can be
    // a group's prefix. Otherwise it is opaque text with no delimiter, and in "data::rest" the
    // group takes everything, slashes included. A protocol of "*" counts as special.
    auto pathname = matches_special_scheme(impl->protocol)
        ? compile(*processed->pathname, canonicalize_pathname, path_options, impl->pathname)
        : compile(*processed->pathname, canonicalize_opaque_pathname, compile_options, impl->pathname);
    if (!pathname)
        return tl::unexpected(pathname.error());
    for (auto&& r : {
             compile(*processed->search, canonicalize_search, compile_options, impl->search),
             compile(*processed->hash, canonicalize_hash, compile_options, impl->hash),
         }) {
        if (!r)
            return tl::unexpected(r.error());
    }
    return UrlPattern(std::move(impl));
}

namespace {

// The canonical components to match against. exec fills it from a list by position, so the order
// of the members matters.
struct MatchInput {
    std::string protocol, username, password, hostname, port, pathname, search, hash;
};

std::optional<MatchInput> input_from_address(std::string_view address, std::optional<std::string> const& base)
{
    // A base that does not parse, or a relative address without a base, gives no value. exec
    // reports that as a non-match, not as an error.
    std::optional<ada::url_aggregator> base_url;
    if (base) {
        auto parsed = ada::parse<ada::url_aggregator>(*base, nullptr);
        if (!parsed)
            return std::nullopt;
        base_url = std::move(*parsed);
    }
    auto url = ada::parse<ada::url_aggregator>(address, base_url ? &*base_url : nullptr);
    if (!url)
        return std::nullopt;
    MatchInput input;
    auto const protocol = url->get_protocol();
    // Delimiters are removed from the protocol, search and hash so that the text has the same form
    // as the compiled components: "https:" becomes "https" and "?a=1" becomes "a=1".
    input.protocol = std::string(protocol.substr(0, protocol.size() - 1));
    input.username = std::string(url->get_username());
    input.password = std::string(url->get_password());
    input.hostname = url->has_hostname() ? std::string(url->get_hostname()) : std::string();
    input.port = std::string(url->get_port());
    input.pathname = std::string(url->get_pathname());
    auto const search = url->get_search();
    input.search = std::string(search.empty() ? search : search.substr(1));
    auto const hash = url->get_hash();
    input.hash = std::string(hash.empty() ? hash : hash.substr(1));
    return input;
}

// Runs one component; no value for a non-match (or a match over the limit).
std::optional<UrlPatternComponentResult> match_component(Component const& component, std::string const& input)
{
    auto captures = component.regexp->exec(input);
    if (!captures || !*captures)
        return std::nullopt;
    UrlPatternComponentResult result;
    result.input = input;
    // Goes by the names, not the captures, so each group appears in the result. A group that took
    // no part in the match, like "id" in "/a/:id?" against "/a", has no value, which differs from
    // an empty one.
    for (std::size_t i = 0; i < component.group_names.size(); ++i) {
        std::optional<std::string> value;
        if (i < (*captures)->size())
            value = (**captures)[i];
        result.groups.emplace_back(component.group_names[i], std::move(value));
    }
    return result;
}

}

// URL Pattern Standard, "url pattern match"
Result<std::optional<UrlPatternResult>> UrlPattern::exec(UrlPatternInput const& input) const
{
    MatchInput values;
    if (input.init) {
        // A URLPatternInit carries its own base URL, so a second one is a misuse by the caller and
        // a real error. Input that is malformed or cannot be parsed is just a non-match.
        if (input.base_url)
            return make_error("a base URL cannot be given with a URLPatternInit input");
        if (!init_is_valid_utf8(*input.init))
            return std::nullopt;
        auto applied = process_init(*input.init, InitType::Url);
        if (!applied)
            return std::nullopt;
        // All eight values are present, because process_init starts from empty strings for a URL.
        values = { *applied->protocol, *applied->username, *applied->password, *applied->hostname, *applied->port,
            *applied->pathname, *applied->search, *applied->hash };
    } else {
        auto const parsed = input_from_address(input.text.value_or(""), input.base_url);
        if (!parsed)
            return std::nullopt;
        values = *parsed;
    }
    UrlPatternResult result;
    std::pair<Component const*, std::pair<std::string const*, UrlPatternComponentResult*>> const components[] = {
        { &m_impl->protocol, { &values.protocol, &result.protocol } },
        { &m_impl->username, { &values.username, &result.username } },
        { &m_impl->password, { &values.password, &result.password } },
        { &m_impl->hostname, { &values.hostname, &result.hostname } },
        { &m_impl->port, { &values.port, &result.port } },
        { &m_impl->pathname, { &values.pathname, &result.pathname } },
        { &m_impl->search, { &values.search, &result.search } },
        { &m_impl->hash, { &values.hash, &result.hash } },
    };
    // Every component has to match. The first that does not ends the search, and the partly filled
    // result is dropped.
    for (auto const& [component, target] : components) {
        auto matched = match_component(*component, *target.first);
        if (!matched)
            return std::nullopt;
        *target.second = std::move(*matched);
    }
    return result;
}

Result<bool> UrlPattern::test(UrlPatternInput const& input) const
{
    auto result = exec(input);
    if (!result)
        return tl::unexpected(result.error());
    return result->has_value();
}

// Gives a plain answer for one absolute address; an error from exec counts as no match.
bool UrlPattern::test(std::string_view address) const
{
    auto result = exec(UrlPatternInput { std::string(address), std::nullopt, std::nullopt });
    return result && result->has_value();
}

std::string const& UrlPattern::protocol() const { return m_impl->protocol.pattern_string; }
std::string const& UrlPattern::username() const { return m_impl->username.pattern_string; }
std::string const& UrlPattern::password() const { return m_impl->password.pattern_string; }
std::string const& UrlPattern::hostname() const { return m_impl->hostname.pattern_string; }
std::string const& UrlPattern::port() const { return m_impl->port.pattern_string; }
std::string const& UrlPattern::pathname() const { return m_impl->pathname.pattern_string; }
std::string const& UrlPattern::search() const { return m_impl->search.pattern_string; }
std::string const& UrlPattern::hash() const { return m_impl->hash.pattern_string; }

// Tells whether some component contains a written expression other than the two wildcard forms.
bool UrlPattern::has_regexp_groups() const
{
    for (auto const* component : { &m_impl->protocol, &m_impl->username, &m_impl->password, &m_impl->hostname,
             &m_impl->port, &m_impl->pathname, &m_impl->search, &m_impl->hash }) {
        if (component->has_regexp_groups)
            return true;
    }
    return false;
}

// The access check's form: absent or empty search and hash, and an absent,
// empty or "/" path, admit anything, so "https://host/*" admits every page
// of the host whatever its query and fragment.
Result<UrlPattern> compile_remote_pattern(std::string_view constructor_string)
{
    auto init = parse_constructor_string(constructor_string);
    if (!init)
        return tl::unexpected(init.error());
    // Checked here because UrlPattern::create would accept the missing protocol and turn it into
    // "*", admitting any scheme.
    if (!init->protocol)
        return make_error("URL pattern `" + std::string(constructor_string) + "` is relative");
    if (!init->search || init->search->empty())
        init->search = "*";
    if (!init->hash || init->hash->empty())
        init->hash = "*";
    if (!init->pathname || init->pathname->empty() || *init->pathname == "/")
        init->pathname = "*";
    return UrlPattern::create(*init);
}

}
