#pragma once

#include "notify/delivery.hpp"

#include <string>
#include <utility>
#include <vector>

namespace orvane::notify {

// A small element tree: the Windows build copies it element by element into
// the platform's XML document, so titles and bodies stay element text and
// are never spliced into markup.
struct XmlElement {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;   // in order
    std::string text;
    std::vector<XmlElement> children;

    // The attribute's value, or nullptr.
    std::string const* attribute(std::string_view attribute_name) const;
    // The first child of that name, or nullptr.
    XmlElement const* child(std::string_view child_name) const;
};

// The toast document for a notification on a system of the given major
// version (the true one, not the compatibility-shimmed one).
XmlElement build_toast_document(DesktopNotification const& notification, unsigned system_major_version);

// Serialises the tree as XML text (escaped), for tests and diagnostics.
std::string to_xml_text(XmlElement const& element);

}
