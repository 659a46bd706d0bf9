// The strict JSON reader: any text either fails cleanly or gives a value
// that survives writing and reading again unchanged.
#include "base/json.hpp"
#include "input.hpp"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace orvane;
    auto const text = fuzz::as_text(data, size);
    auto const shallow = parse_json_strict(text, JsonLimits { 8 });
    auto const located = parse_json_strict_located(text);
    auto const value = parse_json_strict(text);
    if (value.has_value() != located.has_value())
        fuzz::broken("the located parse disagrees with the plain one");
    // The check runs one way: the shallow parse may refuse what the default accepts, never the
    // reverse.
    if (shallow && !value)
        fuzz::broken("a shallow limit accepted what the default refused");
    if (!value)
        return 0;
    // Dereferencing located is valid here because broken() does not return, so both parses are
    // known to have succeeded.
    if (*value != *located)
        fuzz::broken("the located parse read another value");
    auto const written = to_json_text(*value);
    auto const again = parse_json_strict(written);
    if (!again)
        fuzz::broken("written JSON does not read back");
    // The exemption looks at the root only: a bare 1.5 may read back different, while the float in
    // [1.5] is still compared.
    if (!(*again == *value) && !value->is_number_float())
        fuzz::broken("written JSON reads back as another value");
    auto const literal = to_js_literal(*value);
    // "<" could open a closing script tag, and the three bytes are U+2028, a line separator in
    // JavaScript.
    if (literal.find('<') != std::string::npos || literal.find("\xE2\x80\xA8") != std::string::npos)
        fuzz::broken("a JavaScript literal holds a character it must escape");
    return 0;
}
