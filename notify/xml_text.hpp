#pragma once

#include <string>
#include <string_view>

namespace orvane::notify {

// Whether quotation marks become entity references too. Element text needs
// only "&", "<" and ">" escaped; an attribute value, or text a reader may
// take for either, needs both quotation marks escaped as well.
enum class XmlQuotes { Keep, Escape };

// Appends `text` to `out` with the characters XML reads as markup written as
// the predefined entities (Extensible Markup Language 1.0, section 2.4), so
// that it reads back as the same characters.
void append_xml_escaped(std::string& out, std::string_view text, XmlQuotes quotes);

std::string xml_escaped(std::string_view text, XmlQuotes quotes);

}
