/*
 * Builds the toast for a notification as an element tree, and can write such a tree out as XML
 * text. The tree holds raw text throughout; escaping happens only while writing, so code that
 * reads the tree directly must pass its strings on as text and not as markup. Parents own their
 * children by value, so each element is completed before it is moved into its parent.
 */
#include "notify/toast.hpp"

#include "notify/xml_text.hpp"

namespace orvane::notify {

namespace {

XmlElement text_element(std::string id, std::string content)
{
    // Members are filled by position (name, attributes, text, children), here and in the other
    // initialisers, so the field order of XmlElement matters.
    return XmlElement { "text", { { "id", std::move(id) } }, std::move(content), {} };
}

// Both named cases dereference `sound`, so sound_kind may return them only when a name is present.
std::optional<XmlElement> audio_element(std::optional<std::string> const& sound)
{
    switch (sound_kind(sound)) {
    case SoundKind::Silence:
        return XmlElement { "audio", { { "silent", "true" } }, {}, {} };
    case SoundKind::Default:
        // With no audio element the system plays its own default sound; silence has to be asked
        // for explicitly.
        return std::nullopt;
    case SoundKind::SingleSystem:
        return XmlElement { "audio", { { "src", "ms-winsoundevent:Notification." + *sound } }, {}, {} };
    case SoundKind::SingleLooping:
        // No loop attribute: the looping sounds play once.
        return XmlElement { "audio", { { "src", "ms-winsoundevent:Notification.Looping." + *sound } }, {}, {} };
    }
    return std::nullopt;
}

// Writes depth first into one shared buffer. Element and attribute names go out unescaped, so they
// must already be valid XML names.
void write_element(std::string& out, XmlElement const& element)
{
    out += '<';
    out += element.name;
    for (auto const& [name, value] : element.attributes) {
        out += ' ';
        out += name;
        out += "=\"";
        // The value sits between double quotes, so a quote inside it would end it early; element
        // text has no such delimiter and keeps its quotes.
        append_xml_escaped(out, value, XmlQuotes::Escape);
        out += '"';
    }
    if (element.text.empty() && element.children.empty()) {
        out += "/>";
        return;
    }
    out += '>';
    // Text precedes all children, so text between two children cannot be expressed.
    append_xml_escaped(out, element.text, XmlQuotes::Keep);
    for (auto const& child : element.children)
        write_element(out, child);
    out += "</";
    out += element.name;
    out += '>';
}

}

std::string const* XmlElement::attribute(std::string_view attribute_name) const
{
    for (auto const& [name, value] : attributes) {
        if (name == attribute_name)
            return &value;
    }
    return nullptr;
}

XmlElement const* XmlElement::child(std::string_view child_name) const
{
    // Looks at direct children only: asking a toast element for "binding" gives nullptr, as that
    // lies one level down in "visual".
    for (auto const& element : children) {
        if (element.name == child_name)
            return &element;
    }
    return nullptr;
}

XmlElement build_toast_document(DesktopNotification const& notification, unsigned system_major_version)
{
    XmlElement toast { "toast", { { "duration", "short" } }, {}, {} };

    // Systems before major version 7 only know the legacy templates.
    XmlElement binding { "binding", { { "template", system_major_version < 7 ? "ToastText04" : "ToastGeneric" } }, {}, {} };
    // All three texts are written even when empty, so the body keeps id 3 when there is no
    // subtitle.
    binding.children.push_back(text_element("1", notification.title));
    binding.children.push_back(text_element("2", notification.subtitle));
    binding.children.push_back(text_element("3", notification.body));
    XmlElement visual { "visual", {}, {}, {} };
    visual.children.push_back(std::move(binding));
    toast.children.push_back(std::move(visual));

    if (auto audio = audio_element(notification.sound))
        toast.children.push_back(std::move(*audio));

    // The actions element is left out altogether when there are no buttons.
    if (!notification.buttons.empty()) {
        XmlElement actions { "actions", {}, {}, {} };
        // The arguments value is what the system hands back when the button is pressed, so the
        // action id identifies the choice.
        for (auto const& button : notification.buttons)
            actions.children.push_back(XmlElement { "action", { { "content", button.label }, { "arguments", button.action_id } }, {}, {} });
        toast.children.push_back(std::move(actions));
    }
    return toast;
}

std::string to_xml_text(XmlElement const& element)
{
    std::string out;
    write_element(out, element);
    return out;
}

}
