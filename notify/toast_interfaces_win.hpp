/*
 * Spells out Windows Runtime interfaces as abstract C++ structs, so a call through one lands in
 * the matching vtable slot of a system object. Together they cover one path: a document makes
 * elements and text nodes, IXmlNode links them into a tree, the toast factory wraps the document
 * in a notification, handlers are added to it, and a notifier from the manager shows it. Dismissal
 * and activation come back through the two handler interfaces. No struct here derives from another
 * one here, so changing from one view of an object to another takes QueryInterface with the
 * matching id. Interfaces and strings handed back through out parameters belong to the caller, who
 * must release them.
 */
#pragma once

// The few Windows Runtime interfaces the toast delivery uses, declared here
// because MinGW's headers lack them. Interface ids and method order follow
// the Windows SDK metadata (Windows.Data.Xml.Dom and
// Windows.UI.Notifications); every method of an interface is declared, in
// order, so the vtable matches. Parameters of methods the shell never calls
// are given as opaque interface pointers. unit_notify_win holds every id,
// slot and parameter kind here against the SDK's own headers
// (tests/data/windows_sdk/interfaces.json, from tools/windows_sdk_interfaces.py):
// an interface added here goes into both.

#include <windows.h>

#include <eventtoken.h>
#include <inspectable.h>
#include <roapi.h>
#include <winstring.h>

#include <cstdint>

namespace orvane::winrt {

// Activatable class names.
inline constexpr wchar_t xml_document_class[] = L"Windows.Data.Xml.Dom.XmlDocument";
// This class has no default constructor, as a toast needs its document at creation. Its activation
// factory is therefore asked for IToastNotificationFactory.
inline constexpr wchar_t toast_notification_class[] = L"Windows.UI.Notifications.ToastNotification";
// A static class with no instances: its activation factory is asked for
// IToastNotificationManagerStatics, and the calls go straight to that.
inline constexpr wchar_t toast_notification_manager_class[] = L"Windows.UI.Notifications.ToastNotificationManager";

// IInspectable and IActivationFactory, whose ids MinGW declares but does
// not define in any library.
inline constexpr IID IID_Inspectable { 0xaf86e2e0, 0xb12d, 0x4c6a, { 0x9c, 0x5a, 0xd7, 0xaa, 0x65, 0x10, 0x1e, 0x90 } };
// The generic factory makes default objects only, which is enough for an XML document. A class
// built from arguments needs its own factory interface.
inline constexpr IID IID_ActivationFactory { 0x00000035, 0x0000, 0x0000, { 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46 } };

// ---- Windows.Data.Xml.Dom -------------------------------------------------

struct IXmlNode;
struct IXmlElement;
struct IXmlText;
// The declarations come first because the interfaces refer to each other: a node returns its owner
// document, and a document imports nodes.
struct IXmlDocument;

// QueryInterface compares ids bit for bit, so one wrong digit gives E_NOINTERFACE at run time and
// no compile error. One object answers to several ids: an element to IXmlNode and IXmlElement, a
// text node to IXmlNode, IXmlText and IXmlCharacterData.
inline constexpr IID IID_IXmlNode { 0x1c741d59, 0x2122, 0x47d5, { 0xa8, 0x56, 0x83, 0xf3, 0xd4, 0x21, 0x48, 0x75 } };
inline constexpr IID IID_IXmlElement { 0x2dfb8a1f, 0x6b10, 0x4ef8, { 0x9f, 0x83, 0xef, 0xcc, 0xe8, 0xfa, 0xec, 0x37 } };
inline constexpr IID IID_IXmlText { 0xf931a4cb, 0x308d, 0x4760, { 0xa1, 0xd5, 0x43, 0xb6, 0x74, 0x50, 0xac, 0x7e } };
inline constexpr IID IID_IXmlCharacterData { 0x132e42ab, 0x4e36, 0x4df6, { 0xb1, 0xc8, 0x0c, 0xe6, 0x2f, 0xd8, 0x8b, 0x26 } };
inline constexpr IID IID_IXmlDocument { 0xf7f3a506, 0x1e87, 0x42d6, { 0xbc, 0xfb, 0xb8, 0xc8, 0x09, 0xfa, 0x54, 0x94 } };
inline constexpr IID IID_IXmlNodeSerializer { 0x5cc5b382, 0xe6dd, 0x4991, { 0xab, 0xef, 0x06, 0xd8, 0xd2, 0xe7, 0xbd, 0x0c } };

// The callee writes this through a pointer, so the underlying type must stay a 32-bit int and the
// numbers must not move. From 1 to 12 they equal the W3C DOM node type constants.
enum class NodeType : int {
    Invalid = 0,
    Element = 1,
    Attribute = 2,
    Text = 3,
    CData = 4,
    EntityReference = 5,
    Entity = 6,
    ProcessingInstruction = 7,
    Comment = 8,
    Document = 9,
    DocumentType = 10,
    DocumentFragment = 11,
    Notation = 12,
};

// IUnknown fills vtable slots 0 to 2 and IInspectable 3 to 5, so get_NodeValue is slot 6 and
// AppendChild, the seventeenth method here, is slot 22. Removing or reordering a line shifts the
// later ones, and calls then reach the wrong function with the wrong arguments.
struct IXmlNode : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_NodeValue(IInspectable** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_NodeValue(IInspectable* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NodeType(NodeType* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NodeName(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ParentNode(IXmlNode** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ChildNodes(IInspectable** value) = 0;   // IXmlNodeList
    virtual HRESULT STDMETHODCALLTYPE get_FirstChild(IXmlNode** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_LastChild(IXmlNode** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PreviousSibling(IXmlNode** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NextSibling(IXmlNode** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Attributes(IInspectable** value) = 0;   // IXmlNamedNodeMap
    // The lower-case boolean is the one-byte Windows type, not the four-byte BOOL. With a BOOL out
    // parameter three bytes would be left unwritten.
    virtual HRESULT STDMETHODCALLTYPE HasChildNodes(boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_OwnerDocument(IXmlDocument** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE InsertBefore(IXmlNode* new_child, IXmlNode* reference_child, IXmlNode** inserted_child) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReplaceChild(IXmlNode* new_child, IXmlNode* reference_child, IXmlNode** previous_child) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveChild(IXmlNode* child_node, IXmlNode** removed_child) = 0;
    // Elements and text nodes must be queried for IXmlNode before they can be passed here, since
    // their structs do not derive from it. The appended node comes back as a further reference to
    // release.
    virtual HRESULT STDMETHODCALLTYPE AppendChild(IXmlNode* new_child, IXmlNode** appended_child) = 0;
    virtual HRESULT STDMETHODCALLTYPE CloneNode(boolean deep, IXmlNode** new_node) = 0;
    // The metadata types the namespace, local name and prefix as Object, not String, so a value
    // arrives boxed and not as an HSTRING.
    virtual HRESULT STDMETHODCALLTYPE get_NamespaceUri(IInspectable** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_LocalName(IInspectable** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Prefix(IInspectable** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Normalize() = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Prefix(IInspectable* value) = 0;
};

// Holds only what elements add to nodes. Windows Runtime interfaces that require another one do
// not extend its vtable, so this starts again at slot 6 and must not be derived from IXmlNode.
struct IXmlElement : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_TagName(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAttribute(HSTRING attribute_name, HSTRING* attribute_value) = 0;
    // Sets or replaces the value under that name. The value is passed as plain characters, not as
    // markup.
    virtual HRESULT STDMETHODCALLTYPE SetAttribute(HSTRING attribute_name, HSTRING attribute_value) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveAttribute(HSTRING attribute_name) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAttributeNode(HSTRING attribute_name, IInspectable** attribute_node) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetAttributeNode(IInspectable* new_attribute, IInspectable** previous_attribute) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveAttributeNode(IInspectable* attribute_node, IInspectable** removed_attribute) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetElementsByTagName(HSTRING tag_name, IInspectable** elements) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetAttributeNS(IInspectable* namespace_uri, HSTRING qualified_name, HSTRING value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAttributeNS(IInspectable* namespace_uri, HSTRING local_name, HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveAttributeNS(IInspectable* namespace_uri, HSTRING local_name) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetAttributeNodeNS(IInspectable* new_attribute, IInspectable** previous_attribute) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAttributeNodeNS(IInspectable* namespace_uri, HSTRING local_name, IInspectable** previous_attribute) = 0;
};

// Reaches the characters of a text node. Offsets and counts are in UTF-16 units, so a character
// outside the Basic Multilingual Plane counts as two.
struct IXmlCharacterData : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Data(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Data(HSTRING value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Length(UINT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SubstringData(UINT32 offset, UINT32 count, HSTRING* data) = 0;
    virtual HRESULT STDMETHODCALLTYPE AppendData(HSTRING data) = 0;
    virtual HRESULT STDMETHODCALLTYPE InsertData(UINT32 offset, HSTRING data) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteData(UINT32 offset, UINT32 count) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReplaceData(UINT32 offset, UINT32 count, HSTRING data) = 0;
};

struct IXmlText : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE SplitText(UINT32 offset, IXmlText** second_part) = 0;
};

// Makes the nodes of one tree. A new node belongs to the document but has no place in it until it
// is appended; the root element is appended to the document itself, queried as IXmlNode.
struct IXmlDocument : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Doctype(IInspectable** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Implementation(IInspectable** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DocumentElement(IXmlElement** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateElement(HSTRING tag_name, IXmlElement** new_element) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateDocumentFragment(IInspectable** new_document_fragment) = 0;
    // The data is taken literally: a title such as "<b>" becomes three characters of text, not an
    // element.
    virtual HRESULT STDMETHODCALLTYPE CreateTextNode(HSTRING data, IXmlText** new_text_node) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateComment(HSTRING data, IInspectable** new_comment) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateProcessingInstruction(HSTRING target, HSTRING data, IInspectable** new_processing_instruction) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateAttribute(HSTRING name, IInspectable** new_attribute) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateEntityReference(HSTRING name, IInspectable** new_entity_reference) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetElementsByTagName(HSTRING tag_name, IInspectable** elements) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateCDataSection(HSTRING data, IInspectable** new_cdata_section) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DocumentUri(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateAttributeNS(IInspectable* namespace_uri, HSTRING qualified_name, IInspectable** new_attribute) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateElementNS(IInspectable* namespace_uri, HSTRING qualified_name, IXmlElement** new_element) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetElementById(HSTRING element_id, IXmlElement** element) = 0;
    // Copies a node of another document into this one, since nodes belong to the document that
    // made them; `deep` takes the descendants along.
    virtual HRESULT STDMETHODCALLTYPE ImportNode(IXmlNode* node, boolean deep, IXmlNode** new_node) = 0;
};

struct IXmlNodeSerializer : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE GetXml(HSTRING* outer_xml) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_InnerText(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_InnerText(HSTRING value) = 0;
};

// ---- Windows.UI.Notifications ---------------------------------------------

struct IToastNotification;
// Needed ahead of its definition by the dismissed handler's Invoke.
struct IToastDismissedEventArgs;

inline constexpr IID IID_IToastNotification { 0x997e2675, 0x059e, 0x4e60, { 0x8b, 0x06, 0x17, 0x60, 0x91, 0x7c, 0x8b, 0x80 } };
inline constexpr IID IID_IToastNotificationFactory { 0x04124b20, 0x82c6, 0x4229, { 0xb1, 0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53 } };
inline constexpr IID IID_IToastNotificationManagerStatics { 0x50ac103f, 0xd235, 0x4598, { 0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4 } };
inline constexpr IID IID_IToastNotifier { 0x75927b93, 0x03f3, 0x41ec, { 0x91, 0xd3, 0x6e, 0x5b, 0xac, 0x1b, 0x38, 0xe7 } };
// The activated event passes its arguments as a bare IInspectable, so a handler queries them for
// this id before it can read the string.
inline constexpr IID IID_IToastActivatedEventArgs { 0xe3bf92f3, 0xc197, 0x436f, { 0x82, 0x65, 0x06, 0x25, 0x82, 0x4f, 0x8d, 0xac } };
inline constexpr IID IID_IToastDismissedEventArgs { 0x3f89d935, 0xd9cb, 0x4538, { 0xa0, 0xf0, 0xff, 0xe7, 0x65, 0x99, 0x38, 0xf8 } };
// TypedEventHandler<ToastNotification, Object> and
// TypedEventHandler<ToastNotification, ToastDismissedEventArgs>.
inline constexpr IID IID_ToastActivatedHandler { 0xab54de2d, 0x97d9, 0x5528, { 0xb6, 0xad, 0x10, 0x5a, 0xfe, 0x15, 0x65, 0x30 } };
// Like the id of the activated handler above, this belongs to a generic type filled in with
// concrete ones. Windows derives such ids by hashing the type signature, hence the version digit 5
// in the third group. Other type arguments mean another id, and a handler's QueryInterface must
// answer to exactly this one.
inline constexpr IID IID_ToastDismissedHandler { 0x61c2402f, 0x0ed0, 0x5a18, { 0xab, 0x69, 0x59, 0xf4, 0xaa, 0x99, 0xa3, 0x68 } };
// Marks an object that may be called from any apartment.
inline constexpr IID IID_AgileObject { 0x94ea2b94, 0xe9cc, 0x49e0, { 0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90 } };

// Written by get_Reason as a 32-bit int; the values are part of the binary interface.
enum class ToastDismissalReason : int {
    UserCanceled = 0,
    ApplicationHidden = 1,
    TimedOut = 2,
};

// Implemented on the application's side and called by the system. Delegates derive from IUnknown
// alone, which puts Invoke in slot 3; deriving from IInspectable would move it to slot 6 and break
// the callback.
struct IToastActivatedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(IToastNotification* sender, IInspectable* args) = 0;
};

// The arguments come already typed here, so get_Reason can be called without a query.
struct IToastDismissedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(IToastNotification* sender, IToastDismissedEventArgs* args) = 0;
};

struct IToastNotification : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Content(IXmlDocument** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ExpirationTime(IInspectable* value) = 0;    // IReference<DateTime>
    virtual HRESULT STDMETHODCALLTYPE get_ExpirationTime(IInspectable** value) = 0;
    // The dismissed pair comes before the activated pair, in slots 9 to 12. Swapping them would
    // register each handler for the other event. The token written here is what the matching
    // remove call needs.
    virtual HRESULT STDMETHODCALLTYPE add_Dismissed(IToastDismissedHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_Dismissed(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_Activated(IToastActivatedHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_Activated(EventRegistrationToken token) = 0;
    // The handler type is left opaque, but the slot must stay to keep the table complete.
    virtual HRESULT STDMETHODCALLTYPE add_Failed(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_Failed(EventRegistrationToken token) = 0;
};

struct IToastNotificationFactory : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IXmlDocument* content, IToastNotification** value) = 0;
};

// For a click on the toast body the string is the document's launch attribute; for a button it is
// that button's arguments attribute.
struct IToastActivatedEventArgs : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Arguments(HSTRING* value) = 0;
};

struct IToastDismissedEventArgs : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Reason(ToastDismissalReason* value) = 0;
};

struct IToastNotifier : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE Show(IToastNotification* notification) = 0;
    // Takes the notification object that was given to Show, so a caller that wants to withdraw a
    // toast has to keep it.
    virtual HRESULT STDMETHODCALLTYPE Hide(IToastNotification* notification) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Setting(int* value) = 0;   // NotificationSetting
    virtual HRESULT STDMETHODCALLTYPE AddToSchedule(IInspectable* scheduled_toast) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveFromSchedule(IInspectable* scheduled_toast) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetScheduledToastNotifications(IInspectable** result) = 0;
};

struct IToastNotificationManagerStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier** result) = 0;
    // The id is the application user model id. An unpackaged program passes it explicitly, as it
    // has no package identity for the overload without one to use.
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING application_id, IToastNotifier** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTemplateContent(int type, IXmlDocument** result) = 0;   // ToastTemplateType
};

}
