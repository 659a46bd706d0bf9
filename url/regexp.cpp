/*
 * Translates an ECMAScript regular expression into PCRE2 syntax, compiles it and matches UTF-8
 * subjects against the result. RegExp::compile checks the source length, runs Translator over the
 * text, hands the output to pcre2_compile and stores the code in an Impl that copies of a RegExp
 * share. RegExp::exec runs that code with a thread-local MatchContext, which carries the JIT
 * stack, the limits and the callout, and returns the captured texts; test reduces this to a bool.
 * Syntax errors come from Translator or, for what it lets through, from pcre2_compile, and both
 * arrive as error values.
 */
#include "url/regexp.hpp"

// Must precede the include: pcre2.h uses it to map the unsuffixed names, such as pcre2_compile, to
// the 8-bit library, whose code units are UTF-8 bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <cstdio>

namespace orvane {

namespace {

// ECMAScript's WhiteSpace and LineTerminator code points, the meaning of \s.
constexpr std::string_view ecmascript_space_set
    = "\\t\\n\\x{0b}\\f\\r \\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}\\x{feff}";
// "." without the "s" flag: anything but a line terminator.
constexpr std::string_view ecmascript_dot = "[^\\n\\r\\x{2028}\\x{2029}]";

// Plain range checks do not depend on the locale, and bytes of a multi-byte UTF-8 sequence give
// false whether char is signed or not.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Precondition: c passed is_hex_digit. Other characters are not detected and would yield a
// meaningless number.
int hex_value(char c)
{
    if (is_ascii_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

// Spelling a character by number strips it of any syntax meaning: "^" becomes \x{5e}, which cannot
// negate a class even as its first member, and "-" becomes \x{2d}, which cannot form a range.
std::string hex_escape(char32_t code_point)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\x{%x}", static_cast<unsigned>(code_point));
    return buffer;
}

// Decodes one UTF-8 sequence at s[i]; advances i. Returns U+FFFD-free code
// point or nothing for malformed input.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i)
{
    // Precondition: i < s.size(). On failure i stays where it was, since it moves only after the
    // whole sequence has been checked.
    auto const lead = static_cast<unsigned char>(s[i]);
    // The high bits of the lead byte give the length; 0 marks a byte that cannot start a sequence,
    // such as a stray continuation byte.
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > s.size())
        return std::nullopt;
    char32_t cp = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; k < length; ++k) {
        auto const c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80)
            return std::nullopt;
        // Each continuation byte adds six bits. For C3 A9 the lead leaves 3, and (3 << 6) | 0x29
        // gives 0xE9.
        cp = (cp << 6) | (c & 0x3F);
    }
    i += length;
    return cp;
}

// One pass over the source: checks what ECMAScript's grammar (with the
// unicode flags) allows and writes the PCRE2 equivalent.
class Translator {
public:
    Translator(std::string_view source, bool allow_marker) : m_source(source), m_allow_marker(allow_marker) { }

    // Consumes one term per round until the source ends or a term fails. Call it once per object,
    // because the output is moved out at the end.
    Result<std::string> run()
    {
        while (m_index < m_source.size()) {
            if (auto r = term(); !r)
                return tl::unexpected(r.error());
        }
        if (!m_groups.empty())
            return fail("unterminated group");
        // References are checked only now because ECMAScript lets them stand before their group:
        // in "\1(a)" the count is still 0 when \1 is read, but 1 here.
        for (auto const ref : m_backreferences) {
            if (ref > m_capture_count)
                return fail("reference to a group that does not exist");
        }
        for (auto const& name : m_named_references) {
            if (!has_group_name(name))
                return fail("reference to an unknown group name");
        }
        return std::move(m_out);
    }

private:
    // One entry per open group. The closing ")" looks here to learn whether a quantifier may
    // follow.
    struct Group {
        bool lookaround;
    };

    // Quotes the whole source in the message, so the text stays identifiable after the error has
    // travelled up through compile.
    tl::unexpected<Error> fail(std::string_view what) const
    {
        return make_error("invalid regular expression `" + std::string(m_source) + "`: " + std::string(what));
    }

    // Gives false past the end of the source, so callers can look ahead without a bounds check of
    // their own.
    bool at(char c, std::size_t offset = 0) const
    {
        return m_index + offset < m_source.size() && m_source[m_index + offset] == c;
    }

    bool has_group_name(std::string const& name) const
    {
        for (auto const& n : m_group_names) {
            if (n == name)
                return true;
        }
        return false;
    }

    // Handles one syntactic unit at m_index, which must be inside the source. A successful branch
    // moves m_index forward, which is what ends the loop in run, and leaves m_can_quantify telling
    // whether a quantifier may come next.
    Result<void> term()
    {
        char const c = m_source[m_index];
        switch (c) {
        case '\\':
            return escape_outside_class();
        case '(':
            return open_group();
        case ')': {
            if (m_groups.empty())
                return fail("unmatched \")\"");
            bool const lookaround = m_groups.back().lookaround;
            m_groups.pop_back();
            m_out += ')';
            ++m_index;
            // With the unicode flags ECMAScript has no quantified lookarounds, so "(?=a)*" is
            // refused while "(?:a)*" passes.
            m_can_quantify = !lookaround;
            return {};
        }
        case '|':
        case '^':
        case '$':
            m_out += c;
            ++m_index;
            m_can_quantify = false;
            return {};
        case '.':
            m_out += ecmascript_dot;
            ++m_index;
            m_can_quantify = true;
            return {};
        case '*':
        case '+':
        case '?':
            // Covers a quantifier at the start, after "|", "^", "$" or an opening parenthesis, and
            // directly after another quantifier. As "(" clears the flag too, PCRE2 verbs like
            // "(*ACCEPT)" end here instead of reaching the output.
            if (!m_can_quantify)
                return fail("nothing to repeat");
            m_out += c;
            ++m_index;
            return after_quantifier();
        case '{':
            return braced_quantifier();
        case '}':
        case ']':
            return fail("lone quantifier bracket");
        case '[':
            return character_class();
        default:
            return literal();
        }
    }

    // Copies one whole code point unchanged. That is enough because term has already taken the
    // syntax characters, and compile does not set PCRE2's extended mode, so spaces and "#" stand
    // for themselves.
    Result<void> literal()
    {
        if (m_allow_marker && m_source.substr(m_index).starts_with(empty_capture_marker)) {
            // Callout 1 refuses the match when the group just closed is empty.
            m_out += "(?C1)";
            m_index += empty_capture_marker.size();
            return {};
        }
        std::size_t start = m_index;
        if (!next_code_point(m_source, m_index))
            return fail("invalid UTF-8");
        m_out.append(m_source.substr(start, m_index - start));
        m_can_quantify = true;
        return {};
    }

    // Shared end of the quantifier forms: takes the optional "?" that makes the quantifier lazy,
    // then bars a further one.
    Result<void> after_quantifier()
    {
        if (at('?')) {
            m_out += '?';
            ++m_index;
        }
        // A second quantifier (PCRE2's possessive "a*+" or "a{2}{3}") is an
        // ECMAScript syntax error.
        m_can_quantify = false;
        return {};
    }

    // Reads {n}, {n,} or {n,m} with a local index, and moves m_index only once the whole form is
    // accepted. The text is copied as written, since PCRE2 reads these three forms the same way.
    Result<void> braced_quantifier()
    {
        std::size_t i = m_index + 1;
        auto digits = [&](std::uint64_t& value) {
            std::size_t const start = i;
            value = 0;
            while (i < m_source.size() && is_ascii_digit(m_source[i])) {
                // Clamping at 2^31 keeps a long run of digits from wrapping around to a small
                // count. A clamped value is still far above 65535, so the check below refuses it.
                value = std::min<std::uint64_t>(value * 10 + static_cast<unsigned>(m_source[i] - '0'), 1u << 31);
                ++i;
            }
            return i > start;
        };
        std::uint64_t low = 0;
        std::uint64_t high = 0;
        if (!digits(low))
            return fail("lone quantifier bracket");
        bool bounded = true;
        bool has_comma = false;
        if (i < m_source.size() && m_source[i] == ',') {
            has_comma = true;
            ++i;
            // No digits after the comma means no upper limit: "{2,}" leaves bounded false, and
            // high is then ignored by the checks below.
            bounded = digits(high);
        }
        if (i >= m_source.size() || m_source[i] != '}')
            return fail("incomplete quantifier");
        if (!m_can_quantify)
            return fail("nothing to repeat");
        if (has_comma && bounded && high < low)
            return fail("numbers out of order in quantifier");
        // PCRE2 caps repeat counts at 65535; ECMAScript allows more.
        if (low > 65535 || (has_comma && bounded && high > 65535))
            return fail("repeat count larger than 65535 is not supported");
        m_out.append(m_source.substr(m_index, i + 1 - m_index));
        m_index = i + 1;
        return after_quantifier();
    }

    // Accepts plain, "(?:", lookahead, lookbehind and named groups. Other "(?" forms are errors,
    // so PCRE2 extensions such as "(?i)", "(?>" or a callout written in the source do not get
    // through; a "(?C1)" in the output comes from the marker in literal().
    Result<void> open_group()
    {
        ++m_index;
        if (!at('?')) {
            // Counts named and unnamed capturing groups alike, in the order they open. PCRE2
            // numbers them the same way, so a numeric reference means the same group on both
            // sides.
            ++m_capture_count;
            m_out += '(';
            m_groups.push_back({ false });
            m_can_quantify = false;
            return {};
        }
        ++m_index;
        if (at(':')) {
            m_out += "(?:";
            ++m_index;
            m_groups.push_back({ false });
        } else if (at('=') || at('!')) {
            m_out += "(?";
            m_out += m_source[m_index++];
            m_groups.push_back({ true });
        } else if (at('<') && (at('=', 1) || at('!', 1))) {
            m_out += "(?<";
            m_out += m_source[m_index + 1];
            m_index += 2;
            m_groups.push_back({ true });
        } else if (at('<')) {
            ++m_index;
            auto name = group_name();
            if (!name)
                return tl::unexpected(name.error());
            if (has_group_name(*name))
                return fail("duplicate group name");
            m_group_names.push_back(*name);
            ++m_capture_count;
            m_out += "(?<" + *name + ">";
            m_groups.push_back({ false });
        } else {
            return fail("invalid group");
        }
        m_can_quantify = false;
        return {};
    }

    // After "<": an identifier and ">". PCRE2 names allow ASCII letters,
    // digits and "_" only, so "$" and non-ASCII names are refused.
    Result<std::string> group_name()
    {
        // Also used for the name in "\k<name>", so a reference meets the same character and length
        // rules as a definition. m_index is left after the ">".
        std::size_t const start = m_index;
        while (m_index < m_source.size() && m_source[m_index] != '>') {
            char const c = m_source[m_index];
            bool const first = m_index == start;
            if (!(is_ascii_alpha(c) || c == '_' || (!first && is_ascii_digit(c))))
                return fail("invalid or unsupported group name");
            ++m_index;
        }
        if (m_index >= m_source.size() || m_index == start)
            return fail("invalid group name");
        std::string name(m_source.substr(start, m_index - start));
        ++m_index; // ">"
        // PCRE2 limits the length of group names; checking here reports it with this translator's
        // own message.
        if (name.size() > 32)
            return fail("group name too long");
        return name;
    }

    // Takes the escapes that have a meaning only outside a class, namely word boundaries and
    // references, and passes the rest to common_escape.
    Result<void> escape_outside_class()
    {
        ++m_index;
        if (m_index >= m_source.size())
            return fail("\\ at end of pattern");
        char const c = m_source[m_index];
        // A word boundary matches a position, not a character, so nothing may repeat it. Inside a
        // class, "\b" is the backspace character instead; see common_escape.
        if (c == 'b' || c == 'B') {
            m_out += '\\';
            m_out += c;
            ++m_index;
            m_can_quantify = false;
            return {};
        }
        if (c >= '1' && c <= '9') {
            std::uint64_t value = 0;
            while (m_index < m_source.size() && is_ascii_digit(m_source[m_index])) {
                // The clamp prevents overflow while the loop still consumes the remaining digits,
                // so they are not mistaken for literals after the reference.
                value = std::min<std::uint64_t>(value * 10 + static_cast<unsigned>(m_source[m_index] - '0'), 1u << 20);
                ++m_index;
            }
            m_backreferences.push_back(value);
            // The braced form cannot be misread. PCRE2 may take "\12" as an octal escape when
            // fewer than twelve groups came before it, whereas "\g{12}" is a reference in any
            // case.
            m_out += "\\g{" + std::to_string(value) + "}";
            m_can_quantify = true;
            return {};
        }
        if (c == 'k') {
            ++m_index;
            if (!at('<'))
                return fail("invalid named reference");
            ++m_index;
            auto name = group_name();
            if (!name)
                return tl::unexpected(name.error());
            m_named_references.push_back(*name);
            m_out += "\\k<" + *name + ">";
            m_can_quantify = true;
            return {};
        }
        auto escape = common_escape(false);
        if (!escape)
            return tl::unexpected(escape.error());
        m_out += escape->text;
        m_can_quantify = true;
        return {};
    }

    // Result of one escape or class character. A set such as \d has no code_point, which is how
    // class_operand knows that it cannot be the end of a range.
    struct Escape {
        std::string text;
        std::optional<char32_t> code_point; // set for a single character
    };

    Result<Escape> single(char32_t cp)
    {
        return Escape { hex_escape(cp), cp };
    }

    // The escapes allowed both inside and outside a class; m_index is on
    // the character after "\".
    Result<Escape> common_escape(bool in_class)
    {
        char const c = m_source[m_index++];
        switch (c) {
        case 'd':
        case 'D':
        case 'w':
        case 'W':
            // Without PCRE2_UCP these stay ASCII sets in PCRE2, as \d and \w are in ECMAScript, so
            // they pass through unchanged.
            return Escape { std::string("\\") + c, std::nullopt };
        case 's':
            // Inside a class the bare members are returned, because the caller supplies the
            // brackets.
            if (in_class)
                return Escape { std::string(ecmascript_space_set), std::nullopt };
            return Escape { "[" + std::string(ecmascript_space_set) + "]", std::nullopt };
        case 'S':
            if (in_class)
                return Escape { "\\S", std::nullopt };
            return Escape { "[^" + std::string(ecmascript_space_set) + "]", std::nullopt };
        case 'f':
            return single(0x0C);
        case 'n':
            return single(0x0A);
        case 'r':
            return single(0x0D);
        case 't':
            return single(0x09);
        case 'v':
            return single(0x0B);
        case 'c':
            if (m_index < m_source.size() && is_ascii_alpha(m_source[m_index]))
                return single(static_cast<char32_t>(m_source[m_index++] % 32));
            return fail("invalid control escape");
        case '0':
            // With the unicode flags "\0" is the null character only when no digit follows; "\01"
            // would be a legacy octal escape.
            if (m_index < m_source.size() && is_ascii_digit(m_source[m_index]))
                return fail("invalid decimal escape");
            return single(0);
        case 'x':
            if (m_index + 1 < m_source.size() && is_hex_digit(m_source[m_index]) && is_hex_digit(m_source[m_index + 1])) {
                // For "\x41" this is 4 * 16 + 1 = 65, written out as \x{41}.
                char32_t const cp = static_cast<char32_t>(hex_value(m_source[m_index]) * 16 + hex_value(m_source[m_index + 1]));
                m_index += 2;
                return single(cp);
            }
            return fail("invalid \\x escape");
        case 'u':
            return unicode_escape();
        case 'p':
        case 'P':
            return property_escape(c);
        default:
            break;
        }
        constexpr std::string_view syntax_characters = "^$\\.*+?()[]{}|/";
        if (syntax_characters.find(c) != std::string_view::npos)
            return single(static_cast<char32_t>(c));
        constexpr std::string_view class_punctuators = "&-!#%,:;<=>@`~";
        if (in_class && class_punctuators.find(c) != std::string_view::npos)
            return single(static_cast<char32_t>(c));
        if (in_class && c == 'b')
            return single(0x08);
        // Unknown escapes are errors, as ECMAScript has it with the unicode flags. This also keeps
        // PCRE2's own escapes, such as \A, \K or \Q, out of the output.
        return fail("invalid escape");
    }

    // Reads exactly four hex digits. If they are not there it returns nothing and leaves m_index
    // in place, so the caller may try something else.
    std::optional<char32_t> four_hex()
    {
        if (m_index + 4 > m_source.size())
            return std::nullopt;
        char32_t value = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            if (!is_hex_digit(m_source[m_index + k]))
                return std::nullopt;
            value = value * 16 + static_cast<char32_t>(hex_value(m_source[m_index + k]));
        }
        m_index += 4;
        return value;
    }

    Result<Escape> unicode_escape()
    {
        if (at('{')) {
            ++m_index;
            char32_t value = 0;
            std::size_t const start = m_index;
            while (m_index < m_source.size() && is_hex_digit(m_source[m_index])) {
                value = value * 16 + static_cast<char32_t>(hex_value(m_source[m_index]));
                // Checking after each digit also rules out overflow: the value is at most 0x10FFFF
                // before it is multiplied by 16 again. Leading zeros do no harm.
                if (value > 0x10FFFF)
                    return fail("code point out of range");
                ++m_index;
            }
            if (m_index == start || !at('}'))
                return fail("invalid \\u{} escape");
            ++m_index;
            return code_point_escape(value);
        }
        auto const high = four_hex();
        if (!high)
            return fail("invalid \\u escape");
        if (*high >= 0xD800 && *high <= 0xDBFF && at('\\') && at('u', 1)) {
            std::size_t const saved = m_index;
            m_index += 2;
            auto const low = four_hex();
            if (low && *low >= 0xDC00 && *low <= 0xDFFF)
                return single(0x10000 + ((*high - 0xD800) << 10) + (*low - 0xDC00));
            // The second escape was not a low surrogate, so it is given back. The high one is then
            // on its own and code_point_escape refuses it.
            m_index = saved;
        }
        return code_point_escape(*high);
    }

    Result<Escape> code_point_escape(char32_t cp)
    {
        // A lone surrogate can never occur in UTF-8 text.
        if (cp >= 0xD800 && cp <= 0xDFFF)
            return fail("lone surrogates are not supported");
        return single(cp);
    }

    // Rewrites ECMAScript's property syntax into PCRE2's: \p{Script=Greek} becomes \p{sc:Greek},
    // and \p{gc=Lu} becomes \p{Lu}. Names and values are not looked up here; an unknown one fails
    // later in pcre2_compile.
    Result<Escape> property_escape(char kind)
    {
        if (!at('{'))
            return fail("invalid property escape");
        ++m_index;
        std::size_t const start = m_index;
        while (m_index < m_source.size() && m_source[m_index] != '}') {
            char const c = m_source[m_index];
            // The narrow character set keeps out PCRE2's additions inside the braces, such as the
            // "^" that negates a property.
            if (!(is_ascii_alpha(c) || is_ascii_digit(c) || c == '_' || c == '='))
                return fail("invalid property name");
            ++m_index;
        }
        if (m_index >= m_source.size() || m_index == start)
            return fail("invalid property escape");
        std::string property(m_source.substr(start, m_index - start));
        ++m_index;
        auto const equals = property.find('=');
        if (equals != std::string::npos) {
            std::string const key = property.substr(0, equals);
            std::string const value = property.substr(equals + 1);
            if (key == "General_Category" || key == "gc")
                property = value;
            else if (key == "Script" || key == "sc")
                property = "sc:" + value;
            else if (key == "Script_Extensions" || key == "scx")
                property = "scx:" + value;
            else
                return fail("unknown property");
        }
        return Escape { std::string("\\") + kind + "{" + property + "}", std::nullopt };
    }

    // One member of a class: a character, an escape or (start of) a range.
    Result<Escape> class_atom()
    {
        char const c = m_source[m_index];
        if (c == '\\') {
            ++m_index;
            if (m_index >= m_source.size())
                return fail("\\ at end of pattern");
            return common_escape(true);
        }
        constexpr std::string_view set_syntax = "(){}/-|";
        // With the "v" flag these characters are reserved within a class and need a backslash. A
        // "-" that neither forms a range nor belongs to "--" arrives here as well, so "[a-]" is an
        // error.
        if (set_syntax.find(c) != std::string_view::npos)
            return fail("character must be escaped inside a class");
        constexpr std::string_view double_punctuators = "&!#$%*+,.:;<=>?@^`~";
        // The "v" flag reserves doubled punctuators, so "[!!]" is refused while a single "!" is an
        // ordinary member.
        if (double_punctuators.find(c) != std::string_view::npos && at(c, 1))
            return fail("reserved double punctuator inside a class");
        std::size_t i = m_index;
        auto const cp = next_code_point(m_source, i);
        if (!cp)
            return fail("invalid UTF-8");
        m_index = i;
        return single(*cp);
    }

    // A class with the "v" flag's set notation: nested classes, "&&"
    // (intersection) and "--" (subtraction). PCRE2 has none of them, so a
    // class that uses them becomes lookarounds around a one-character match:
    // A&&B is (?=B)A, A--B is (?!B)A. Plain classes stay PCRE2 classes.
    struct ClassItem {
        std::string fragment;            // matches one code point
        std::optional<std::string> body; // the same, as members of [...]
        bool range = false;
    };

    // Parses from "[" through the matching "]" and recurses through class_operand for nested
    // classes. The fragment it builds consumes one code point or fails, which is what lets an
    // enclosing class use it as an operand or an alternative.
    Result<ClassItem> class_set(int depth)
    {
        // Bounds the recursion, so deeply nested brackets give an error value instead of
        // exhausting the stack.
        if (depth > 16)
            return fail("character classes nested too deeply");
        ++m_index; // "["
        bool negated = false;
        if (at('^')) {
            negated = true;
            ++m_index;
        }
        enum class Operation { None, Intersection, Subtraction };
        Operation operation = Operation::None;
        std::vector<ClassItem> items;
        while (!at(']')) {
            if (m_index >= m_source.size())
                return fail("unterminated character class");
            bool const subtraction = at('-') && at('-', 1);
            bool const intersection = at('&') && at('&', 1);
            if (subtraction || intersection) {
                Operation const next = subtraction ? Operation::Subtraction : Operation::Intersection;
                // An operator needs exactly one operand before it, which may not be a range, and
                // one class may not mix the two operators. "[ab&&c]" and "[a-z&&b]" are therefore
                // errors, while "[[a-z]&&b]" is accepted.
                if (items.empty() || (operation == Operation::None && items.size() > 1) || items.back().range
                    || (operation != Operation::None && operation != next))
                    return fail("invalid class set operation");
                operation = next;
                m_index += 2;
                if (at('&'))
                    return fail("invalid class set operation");
                // Ranges are off for operands, as the grammar wants a range wrapped in its own
                // class. In "[\w--a-z]" the operand is "a", and the following "-" then fails as a
                // missing operator.
                auto operand = class_operand(depth, false);
                if (!operand)
                    return tl::unexpected(operand.error());
                items.push_back(std::move(*operand));
                continue;
            }
            if (operation != Operation::None)
                return fail("class set operands must be joined by one operator");
            auto item = class_operand(depth, true);
            if (!item)
                return tl::unexpected(item.error());
            items.push_back(std::move(*item));
        }
        ++m_index; // "]"
        ClassItem result;
        if (operation == Operation::None) {
            std::string body;
            bool simple = true;
            for (auto const& item : items) {
                if (!item.body)
                    simple = false;
                else
                    body += *item.body;
            }
            if (simple && !items.empty()) {
                result.body = body;
                result.fragment = (negated ? "[^" : "[") + body + "]";
                return result;
            }
            // The empty classes need a spelling of their own, because PCRE2 reads a "]" straight
            // after "[" or "[^" as a literal. "[]" becomes an assertion that always fails, "[^]" a
            // match for any code point, line terminators included.
            if (items.empty()) {
                result.fragment = negated ? "[\\s\\S]" : "(?!)";
                return result;
            }
            // Mixed case: members that fit into brackets are gathered in one class and the others
            // follow as alternatives. "[a[\w--\d]]" becomes (?:[\x{61}]|(?:(?![\d])[\w])).
            std::string alternatives;
            if (!body.empty())
                alternatives = "[" + body + "]";
            for (auto const& item : items) {
                if (item.body)
                    continue;
                alternatives += (alternatives.empty() ? "" : "|") + item.fragment;
            }
            result.fragment = "(?:" + alternatives + ")";
        } else {
            // The first operand consumes the character and the others only look at it from the
            // same position, so they must come before it. "[\w--\d]" becomes (?:(?![\d])[\w]), and
            // further operands add further lookaheads.
            std::string fragment = "(?:";
            for (std::size_t k = 1; k < items.size(); ++k)
                fragment += (operation == Operation::Intersection ? "(?=" : "(?!") + items[k].fragment + ")";
            result.fragment = fragment + items[0].fragment + ")";
        }
        // A lookaround or alternation cannot be negated with "^", so the negation is a lookahead
        // that rejects the fragment, followed by a match for any one code point.
        if (negated)
            result.fragment = "(?:(?!" + result.fragment + ")[\\s\\S])";
        return result;
    }

    // A nested class, or a character or escape (with a range when allowed).
    Result<ClassItem> class_operand(int depth, bool allow_range)
    {
        if (m_index >= m_source.size())
            return fail("unterminated character class");
        if (at('['))
            return class_set(depth + 1);
        auto low = class_atom();
        if (!low)
            return tl::unexpected(low.error());
        // A "-" starts a range only if neither "-" nor "]" comes next, which leaves "--" to
        // class_set as the subtraction operator.
        if (allow_range && at('-') && !at('-', 1) && !at(']', 1) && m_index + 1 < m_source.size()) {
            ++m_index;
            auto high = class_atom();
            if (!high)
                return tl::unexpected(high.error());
            // A set such as \d has no single code point, so "[\d-z]" is refused here.
            if (!low->code_point || !high->code_point)
                return fail("invalid character class range");
            if (*low->code_point > *high->code_point)
                return fail("range out of order in character class");
            std::string const body = low->text + "-" + high->text;
            return ClassItem { "[" + body + "]", body, true };
        }
        return ClassItem { "[" + low->text + "]", low->text, false };
    }

    Result<void> character_class()
    {
        auto item = class_set(0);
        if (!item)
            return tl::unexpected(item.error());
        m_out += item->fragment;
        m_can_quantify = true;
        return {};
    }

    // A view, so the caller's text has to outlive the Translator.
    std::string_view m_source;
    bool m_allow_marker = false;
    std::size_t m_index = 0;
    std::string m_out;
    std::vector<Group> m_groups;
    // True when the term just written may be repeated. It starts false, so a leading quantifier is
    // refused.
    bool m_can_quantify = false;
    std::uint64_t m_capture_count = 0;
    std::vector<std::uint64_t> m_backreferences;
    std::vector<std::string> m_group_names;
    std::vector<std::string> m_named_references;
};

// Callout 1: fails the current path when the capture that closed last is
// empty, so the quantifier around it takes its zero-iteration branch.
int refuse_empty_capture(pcre2_callout_block* block, void*) noexcept
{
    std::uint32_t const last = block->capture_last;
    // capture_last is 0 while no group has closed on this path, and then there is nothing to
    // compare.
    if (block->callout_number != 1 || last == 0)
        return 0;
    // Equal start and end offsets mean an empty capture. A positive return makes PCRE2 fail at
    // this point and backtrack, while 0 lets the match go on.
    return block->offset_vector[2 * last] == block->offset_vector[2 * last + 1] ? 1 : 0;
}

struct CodeDeleter {
    void operator()(pcre2_code* code) const noexcept { pcre2_code_free(code); }
};

// Per-thread match state: PCRE2's JIT stack must not be shared between
// threads that match at the same time.
class MatchContext {
public:
    MatchContext()
    {
        m_context = pcre2_match_context_create(nullptr);
        m_jit_stack = pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr);
        // With a null callback PCRE2 uses the given stack directly. If either allocation failed
        // nothing is assigned, and JIT code falls back to its small default stack.
        if (m_context && m_jit_stack)
            pcre2_jit_stack_assign(m_context, nullptr, m_jit_stack);
    }
    ~MatchContext()
    {
        if (m_jit_stack)
            pcre2_jit_stack_free(m_jit_stack);
        if (m_context)
            pcre2_match_context_free(m_context);
    }
    // The object owns two raw PCRE2 handles, so a copy would free them twice.
    MatchContext(MatchContext const&) = delete;
    MatchContext& operator=(MatchContext const&) = delete;

    // The settings are written on each call because expressions used on one thread share this
    // context, and each brings its own match_limit.
    pcre2_match_context* get(std::uint32_t match_limit)
    {
        if (!m_context)
            return nullptr;
        pcre2_set_match_limit(m_context, match_limit);
        pcre2_set_depth_limit(m_context, 10'000);
        pcre2_set_heap_limit(m_context, 16 * 1024); // KiB, interpreter only
        pcre2_set_callout(m_context, refuse_empty_capture, nullptr);
        return m_context;
    }

private:
    pcre2_match_context* m_context = nullptr;
    pcre2_jit_stack* m_jit_stack = nullptr;
};

}

// Not changed once compile has wrapped it in a RegExp. Copies and concurrent matches can share it,
// since the state of a running match lives in the match data and the MatchContext.
struct RegExp::Impl {
    std::unique_ptr<pcre2_code, CodeDeleter> code;
    std::string translated;
    std::size_t captures = 0;
    std::uint32_t match_limit = 0;
};

RegExp::RegExp(std::shared_ptr<Impl const> impl) : m_impl(std::move(impl)) { }
RegExp::RegExp(RegExp&&) noexcept = default;
RegExp& RegExp::operator=(RegExp&&) noexcept = default;
RegExp::RegExp(RegExp const&) = default;
RegExp& RegExp::operator=(RegExp const&) = default;
RegExp::~RegExp() = default;

// Success means the syntax passed Translator, not that PCRE2 will accept the result: an unknown
// property name or an unbounded lookbehind such as "(?<=a*)" is found only in RegExp::compile.
Result<std::string> translate_ecmascript_regexp(std::string_view source, bool allow_empty_capture_marker)
{
    return Translator(source, allow_empty_capture_marker).run();
}

Result<RegExp> RegExp::compile(std::string_view source, RegExpOptions regexp_options, RegExpLimits limits)
{
    // Counts bytes, not characters, and comes first so that an overlong source costs no
    // translation work.
    if (source.size() > limits.max_source_length)
        return make_error("regular expression too long");
    auto translated = translate_ecmascript_regexp(source, regexp_options.allow_empty_capture_marker);
    if (!translated)
        return tl::unexpected(translated.error());

    // These options bring PCRE2 closer to ECMAScript: "$" does not match before a final newline,
    // and a reference to a group that took no part matches the empty string. PCRE2_UTF makes code
    // points the unit of matching.
    std::uint32_t options = PCRE2_UTF | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_UNSET_BACKREF | PCRE2_NEVER_BACKSLASH_C;
    if (regexp_options.ignore_case)
        options |= PCRE2_CASELESS;
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    std::unique_ptr<pcre2_code, CodeDeleter> code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated->data()),
        translated->size(), options, &error_code, &error_offset, nullptr));
    if (!code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error_code, message, sizeof message);
        return make_error("invalid regular expression `" + std::string(source) + "`: " + reinterpret_cast<char*>(message));
    }
    // Without JIT (not built for this CPU, or out of memory) the interpreter
    // runs the same pattern under the same limits.
    pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);

    // The count comes from the compiled code and decides how many entries exec returns.
    std::uint32_t captures = 0;
    pcre2_pattern_info(code.get(), PCRE2_INFO_CAPTURECOUNT, &captures);
    auto impl = std::make_shared<Impl>();
    impl->code = std::move(code);
    impl->translated = std::move(*translated);
    impl->captures = captures;
    impl->match_limit = limits.match_limit;
    return RegExp(std::move(impl));
}

// Three outcomes: an error value, an empty optional for no match, or the captures, with group 1 at
// index 0. The whole match is not returned. The search starts at offset 0 but is not anchored, so
// a pattern that must cover the subject needs its own "^" and "$".
Result<std::optional<std::vector<std::optional<std::string>>>> RegExp::exec(std::string_view subject) const
{
    // One context per thread, created on first use and reused by later matches, which avoids
    // allocating the JIT stack each time.
    thread_local MatchContext context;
    // Sized from the pattern, so there is room for the offsets of each group and the loop below
    // stays within the vector.
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(m_impl->code.get(), nullptr), &pcre2_match_data_free);
    if (!data)
        return make_error("out of memory");
    int const rc = pcre2_match(m_impl->code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
        data.get(), context.get(m_impl->match_limit));
    if (rc == PCRE2_ERROR_NOMATCH)
        return std::nullopt;
    // Other negative codes are failures rather than a "no", for example a limit that was reached
    // or a subject that is not valid UTF-8.
    if (rc < 0) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(rc, message, sizeof message);
        return make_error(std::string("match failed: ") + reinterpret_cast<char*>(message));
    }
    PCRE2_SIZE const* ovector = pcre2_get_ovector_pointer(data.get());
    std::vector<std::optional<std::string>> captures;
    captures.reserve(m_impl->captures);
    for (std::size_t group = 1; group <= m_impl->captures; ++group) {
        PCRE2_SIZE const start = ovector[2 * group];
        PCRE2_SIZE const end = ovector[2 * group + 1];
        // Keeps a group that took no part apart from one that matched nothing: for "(a)|(b*)" on
        // an empty subject, the first entry is absent and the second is an empty string.
        if (start == PCRE2_UNSET || end < start)
            captures.emplace_back(std::nullopt);
        else
            captures.emplace_back(std::string(subject.substr(start, end - start)));
    }
    return captures;
}

// An error counts as no match here, so a subject that hits the match limit gives false. Use exec
// where the difference matters.
bool RegExp::test(std::string_view subject) const
{
    auto result = exec(subject);
    return result && result->has_value();
}

std::size_t RegExp::capture_count() const { return m_impl->captures; }
std::string const& RegExp::translated() const { return m_impl->translated; }

}
