// A stand-in for the Windows toast service and the Windows Runtime's XML
// document, for tests under Wine, which has neither. Registered in a test
// prefix as the DLL of the classes Windows.Data.Xml.Dom.XmlDocument,
// Windows.UI.Notifications.ToastNotification and
// Windows.UI.Notifications.ToastNotificationManager, it records every toast
// the program shows (its document as XML text, the identity it was shown
// under and the name of the showing thread) and lets the test raise the
// toast's Activated and Dismissed events, drop the toast, or make any step
// fail. Tests in the same process drive it through its exported functions;
// with TOAST_STANDIN_DIR set, it also appends one line per shown toast to
// shown.txt there, one per failed step to failed.txt, and obeys command
// files (see poll_commands).

#include "base/hstring_win.hpp"
#include "notify/toast_interfaces_win.hpp"

#include <activation.h>
#include <combaseapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <wrl/client.h>

using namespace orvane::winrt;
using orvane::UniqueHString;

namespace {

// Measures first, then converts into a string of exactly that size. Both calls pass the length
// explicitly, so the result has no terminator to trim and an embedded NUL survives.
std::string utf8(std::wstring_view text)
{
    // WideCharToMultiByte treats a length of zero as an error, so empty text has to be answered
    // here.
    if (text.empty())
        return {};
    int const size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// Null and "" both come back empty. A caller that must tell them apart has to look at the pointer
// itself, as standin_activate does.
std::wstring wide(char const* text)
{
    if (!text || !*text)
        return {};
    // A length of -1 makes the count include the terminating NUL: "ab" gives 3, and the resize
    // below brings the string back to 2 characters.
    int const size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), size);
    out.resize(static_cast<std::size_t>(size - 1));
    return out;
}

// Copies the characters out, so the result does not depend on the HSTRING's lifetime. A null
// HSTRING is the Windows Runtime's empty string and yields empty text. The explicit length keeps
// embedded NULs.
std::wstring text_of(HSTRING string)
{
    UINT32 length = 0;
    wchar_t const* raw = WindowsGetStringRawBuffer(string, &length);
    return raw ? std::wstring(raw, length) : std::wstring();
}

// The caller owns the created string. The null check here also serves the getters below, which
// pass their out parameter straight on.
HRESULT to_hstring(std::wstring const& text, HSTRING* out)
{
    if (!out)
        return E_POINTER;
    return WindowsCreateString(text.data(), static_cast<UINT32>(text.size()), out);
}

// ---- Shared state -----------------------------------------------------------

struct Toast;

// One entry per Show call. An entry outlives its toast: dropping the toast just nulls the pointer,
// while the texts stay readable. Copying a Shown copies the bare pointer and adds no reference, so
// a copy must not release it.
struct Shown {
    std::string identity;
    std::string xml;
    std::string thread;
    Toast* toast = nullptr;   // one reference held while "on screen"
};

// Guards `shown` and `failing_step`. It is not recursive, and the program's handlers may call back
// into steps that lock it through fails(), so toasts are activated, dismissed and released after
// it has been let go.
std::mutex state_lock;
// A toast's position here is the index used by the exported functions, the command files and
// shown.txt. Entries are appended and then stay in place until standin_reset clears them all.
std::vector<Shown> shown;
// Empty means that no step fails. A name stays in force for every later call of that step, not
// just the next one, until it is replaced or reset.
std::string failing_step;
// Counts subscriptions still held in the toasts' handler lists. The short-lived references that
// snapshot takes are not included.
std::atomic<int> live_handlers { 0 };
std::atomic<int> apartment_refusals { 0 };
// Counts every object built on Object below: nodes, toasts, event arguments, notifiers and
// factories. standin_reset leaves it alone, since it follows real lifetimes.
std::atomic<int> live_objects { 0 };

void append_line(wchar_t const* name, std::string const& line);

// Whether `step` is to fail; a step that fails is logged to failed.txt, so a
// test knows the failure it asked for has happened.
bool fails(char const* step)
{
    {
        // The lock covers just the comparison. The file is written after this block, so slow disk
        // work does not hold up other threads that are showing toasts or checking steps.
        std::lock_guard guard(state_lock);
        if (failing_step != step)
            return false;
    }
    append_line(L"failed.txt", std::string(step) + "\n");
    return true;
}

constexpr HRESULT injected_failure = static_cast<HRESULT>(0x80004005);   // E_FAIL

// ---- COM basics -------------------------------------------------------------

// Reference counting and IInspectable for the objects below; each lists the
// interfaces it answers to in `find`.
template<typename Derived>
class Object {
public:
    // Together with the destructor this keeps live_objects in step with construction and
    // destruction, whichever thread does either.
    Object() { ++live_objects; }
    virtual ~Object() { --live_objects; }

    ULONG add_ref() { return ++m_references; }
    ULONG release()
    {
        // The new count is kept in a local because the object's members are gone after `delete
        // this`. The virtual destructor makes that delete reach the derived class.
        ULONG const left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

private:
    // Starts at 1: whoever creates the object with `new` already owns a reference and hands it on
    // or releases it without a further add_ref.
    std::atomic<ULONG> m_references { 1 };
};

// Expanded inside each class because every COM interface it inherits declares these three methods,
// and one override there serves all of them. `find` returns an interface pointer without counting
// it, so the reference is added here after a match. On no match the out pointer is left null, as
// COM callers expect.
#define STANDIN_IUNKNOWN                                                                    \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override            \
    {                                                                                       \
        if (!object)                                                                        \
            return E_POINTER;                                                               \
        *object = find(iid);                                                                \
        if (!*object)                                                                       \
            return E_NOINTERFACE;                                                           \
        add_ref();                                                                          \
        return S_OK;                                                                        \
    }                                                                                       \
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }                         \
    ULONG STDMETHODCALLTYPE Release() override { return release(); }

// Contains STANDIN_IUNKNOWN, so a class uses this macro alone. The class has to supply find() and
// runtime_class(). GetIids reports an empty list, so interfaces are discovered through
// QueryInterface.
#define STANDIN_IINSPECTABLE                                                                \
    STANDIN_IUNKNOWN                                                                        \
    HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) override                    \
    {                                                                                       \
        *count = 0;                                                                         \
        *iids = nullptr;                                                                    \
        return S_OK;                                                                        \
    }                                                                                       \
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) override                   \
    {                                                                                       \
        return to_hstring(runtime_class(), name);                                           \
    }                                                                                       \
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) override                     \
    {                                                                                       \
        *level = BaseTrust;                                                                 \
        return S_OK;                                                                        \
    }

// A whole function body, placed after `override` with no semicolon. Callers get E_NOTIMPL and
// their out parameters are left untouched.
#define NOT_IMPLEMENTED { return E_NOTIMPL; }

// ---- Windows.Data.Xml.Dom.XmlDocument ---------------------------------------

class Node final : public Object<Node>,
                   public IXmlNode,
                   public IXmlElement,
                   public IXmlDocument,
                   public IXmlText,
                   public IXmlCharacterData,
                   public IXmlNodeSerializer {
public:
    // One class plays the document, its elements and its text nodes. The type given here is fixed
    // for life and decides which interfaces find() offers, which children AppendChild accepts and
    // how write() prints the node.
    Node(NodeType type, std::wstring name, Node* owner)
        : m_type(type)
        , m_name(std::move(name))
        , m_owner(owner)
    {
    }
    // Gives back the reference AppendChild took for each child, so releasing the last reference to
    // a document takes down the tree below it, apart from nodes somebody else still holds.
    ~Node() override
    {
        for (Node* child : m_children)
            child->release();
    }

    STANDIN_IINSPECTABLE

    // IXmlNode
    HRESULT STDMETHODCALLTYPE get_NodeValue(IInspectable**) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE put_NodeValue(IInspectable*) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE get_NodeType(NodeType* value) override
    {
        *value = m_type;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NodeName(HSTRING* value) override { return to_hstring(m_name, value); }
    HRESULT STDMETHODCALLTYPE get_ParentNode(IXmlNode**) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE get_ChildNodes(IInspectable**) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE get_FirstChild(IXmlNode**) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE get_LastChild(IXmlNode**) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE get_PreviousSibling(IXmlNode**) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE get_NextSibling(IXmlNode**) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE get_Attributes(IInspectable**) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE HasChildNodes(boolean* value) override
    {
        *value = !m_children.empty();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_OwnerDocument(IXmlDocument**) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE InsertBefore(IXmlNode*, IXmlNode*, IXmlNode**) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE ReplaceChild(IXmlNode*, IXmlNode*, IXmlNode**) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE RemoveChild(IXmlNode*, IXmlNode**) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE AppendChild(IXmlNode* new_child, IXmlNode** appended) override
    {
        // The requested failure is checked before the arguments, as in the other steps that can be
        // made to fail, so a test gets its E_FAIL whatever the caller passed.
        if (fails("AppendChild"))
            return injected_failure;
        if (!new_child || !appended)
            return E_POINTER;
        // Only nodes of this stand-in can be appended, each once.
        Node* child = from(new_child);
        // Refuses a foreign object, a node that already has a parent, and a text node as the
        // parent. As RemoveChild is not implemented, a node that has been attached once cannot be
        // attached anywhere else.
        if (!child || child->m_parent || (m_type != NodeType::Element && m_type != NodeType::Document))
            return E_INVALIDARG;
        // A document takes a single child, and it must be an element. get_DocumentElement depends
        // on this when it presents the first child as the root element.
        if (m_type == NodeType::Document && (child->m_type != NodeType::Element || !m_children.empty()))
            return E_INVALIDARG;
        // This reference belongs to m_children and is released by the destructor.
        child->add_ref();
        child->m_parent = this;
        m_children.push_back(child);
        // A second reference for the caller's `appended` pointer. A node fresh from CreateElement
        // goes from 1 to 2 to 3 here, and the caller has two of those to release.
        child->add_ref();
        *appended = static_cast<IXmlNode*>(child);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CloneNode(boolean, IXmlNode**) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE get_NamespaceUri(IInspectable**) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE get_LocalName(IInspectable**) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE get_Prefix(IInspectable**) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE Normalize() override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE put_Prefix(IInspectable*) override NOT_IMPLEMENTED

    // IXmlElement
    HRESULT STDMETHODCALLTYPE get_TagName(HSTRING* value) override { return to_hstring(m_name, value); }
    // A missing attribute gives an empty string and S_OK, so the caller cannot tell it from one
    // that was set to empty text.
    HRESULT STDMETHODCALLTYPE GetAttribute(HSTRING name, HSTRING* value) override
    {
        for (auto const& [key, text] : m_attributes) {
            if (key == text_of(name))
                return to_hstring(text, value);
        }
        return to_hstring(L"", value);
    }
    HRESULT STDMETHODCALLTYPE SetAttribute(HSTRING name, HSTRING value) override
    {
        if (fails("SetAttribute"))
            return injected_failure;
        // An existing name is overwritten in place, so a name occurs once and keeps its first
        // position. Setting a=1, b=2, a=3 serialises as a="3" b="2".
        for (auto& [key, text] : m_attributes) {
            if (key == text_of(name)) {
                text = text_of(value);
                return S_OK;
            }
        }
        m_attributes.emplace_back(text_of(name), text_of(value));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveAttribute(HSTRING) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE GetAttributeNode(HSTRING, IInspectable**) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE SetAttributeNode(IInspectable*, IInspectable**) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE RemoveAttributeNode(IInspectable*, IInspectable**) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE GetElementsByTagName(HSTRING, IInspectable**) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE SetAttributeNS(IInspectable*, HSTRING, HSTRING) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE GetAttributeNS(IInspectable*, HSTRING, HSTRING*) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE RemoveAttributeNS(IInspectable*, HSTRING) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE SetAttributeNodeNS(IInspectable*, IInspectable**) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE GetAttributeNodeNS(IInspectable*, HSTRING, IInspectable**) override NOT_IMPLEMENTED

    // IXmlDocument
    HRESULT STDMETHODCALLTYPE get_Doctype(IInspectable**) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE get_Implementation(IInspectable**) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE get_DocumentElement(IXmlElement** value) override
    {
        // A document without a root is reported as an error rather than as S_OK with a null
        // pointer.
        if (m_children.empty())
            return E_FAIL;
        // The caller receives a reference of its own, besides the one held by m_children.
        m_children.front()->add_ref();
        *value = static_cast<IXmlElement*>(m_children.front());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateElement(HSTRING tag_name, IXmlElement** element) override
    {
        if (fails("CreateElement"))
            return injected_failure;
        // The new element belongs to the caller with its single reference and is part of no tree
        // yet. It shows up in the document's XML once AppendChild has attached it.
        if (!element)
            return E_POINTER;
        *element = static_cast<IXmlElement*>(new Node(NodeType::Element, text_of(tag_name), this));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateDocumentFragment(IInspectable**) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE CreateTextNode(HSTRING data, IXmlText** text) override
    {
        if (fails("CreateTextNode"))
            return injected_failure;
        if (!text)
            return E_POINTER;
        // The text is stored as given and escaped when it is written out, so get_Data returns the
        // original characters, not XML references.
        auto* node = new Node(NodeType::Text, L"#text", this);
        node->m_text = text_of(data);
        *text = static_cast<IXmlText*>(node);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateComment(HSTRING, IInspectable**) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE CreateProcessingInstruction(HSTRING, HSTRING, IInspectable**) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE CreateAttribute(HSTRING, IInspectable**) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE CreateEntityReference(HSTRING, IInspectable**) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE CreateCDataSection(HSTRING, IInspectable**) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE get_DocumentUri(HSTRING*) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE CreateAttributeNS(IInspectable*, HSTRING, IInspectable**) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE CreateElementNS(IInspectable*, HSTRING, IXmlElement**) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE GetElementById(HSTRING, IXmlElement**) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE ImportNode(IXmlNode*, boolean, IXmlNode**) override NOT_IMPLEMENTED

    // IXmlText, IXmlCharacterData
    HRESULT STDMETHODCALLTYPE SplitText(UINT32, IXmlText**) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE get_Data(HSTRING* value) override { return to_hstring(m_text, value); }
    HRESULT STDMETHODCALLTYPE put_Data(HSTRING value) override
    {
        m_text = text_of(value);
        return S_OK;
    }
    // Counts UTF-16 code units, not characters: one outside the Basic Multilingual Plane takes a
    // surrogate pair and counts as 2.
    HRESULT STDMETHODCALLTYPE get_Length(UINT32* value) override
    {
        *value = static_cast<UINT32>(m_text.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SubstringData(UINT32, UINT32, HSTRING*) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE AppendData(HSTRING) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE InsertData(UINT32, HSTRING) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE DeleteData(UINT32, UINT32) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE ReplaceData(UINT32, UINT32, HSTRING) override NOT_IMPLEMENTED

    // IXmlNodeSerializer
    HRESULT STDMETHODCALLTYPE GetXml(HSTRING* outer_xml) override
    {
        // Works from any node, giving the XML of that node and everything below it. For a document
        // this is just the root element's text, with no XML declaration in front.
        std::wstring out;
        write(out);
        return to_hstring(out, outer_xml);
    }
    HRESULT STDMETHODCALLTYPE get_InnerText(HSTRING*) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE put_InnerText(HSTRING) override NOT_IMPLEMENTED

    // The stand-in node behind an interface pointer, or nullptr for a
    // foreign object.
    static Node* from(IXmlNode* node)
    {
        // Asks the object itself by a private interface id. A foreign implementation does not know
        // that id and fails the query, which is how it is told apart without casting blindly.
        void* self = nullptr;
        if (FAILED(node->QueryInterface(IID_StandinNode, &self)) || !self)
            return nullptr;
        // find() hands out the Node pointer itself for this id, not one of its interface bases, so
        // the cast back from void* must name Node as well.
        auto* found = static_cast<Node*>(self);
        // Drops the reference QueryInterface has just added. The returned pointer is borrowed and
        // stays valid as long as the caller's own interface pointer does.
        found->release();
        return found;
    }

private:
    // Answered by find() and asked for by from(), and kept private to this class. A program's
    // object that answered it would be taken for a Node.
    static constexpr IID IID_StandinNode { 0x6f2d1c84, 0x3b1e, 0x4c55, { 0x9a, 0x61, 0x0e, 0x4b, 0x7d, 0x21, 0x33, 0x10 } };

    // The default branch covers elements, the remaining kind of node created here.
    std::wstring runtime_class() const
    {
        switch (m_type) {
        case NodeType::Document:
            return L"Windows.Data.Xml.Dom.XmlDocument";
        case NodeType::Text:
            return L"Windows.Data.Xml.Dom.XmlText";
        default:
            return L"Windows.Data.Xml.Dom.XmlElement";
        }
    }

    // With several interface bases, each cast can give a different address. The cast must
    // therefore happen before the conversion to void*, or the caller would call through the wrong
    // table of methods.
    void* find(REFIID iid)
    {
        // IUnknown, IInspectable and IXmlNode share one pointer. COM identifies an object by its
        // IUnknown address, so that answer has to stay the same for every query, and going through
        // IXmlNode also settles which of the several bases is meant.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_Inspectable) || IsEqualIID(iid, IID_IXmlNode))
            return static_cast<IXmlNode*>(this);
        if (IsEqualIID(iid, IID_IXmlNodeSerializer))
            return static_cast<IXmlNodeSerializer*>(this);
        if (IsEqualIID(iid, IID_StandinNode))
            return this;
        // From here on the answer depends on the node's type: asking an element for IXmlDocument
        // gives E_NOINTERFACE although the class implements it.
        if (m_type == NodeType::Element && IsEqualIID(iid, IID_IXmlElement))
            return static_cast<IXmlElement*>(this);
        if (m_type == NodeType::Document && IsEqualIID(iid, IID_IXmlDocument))
            return static_cast<IXmlDocument*>(this);
        if (m_type == NodeType::Text && IsEqualIID(iid, IID_IXmlText))
            return static_cast<IXmlText*>(this);
        if (m_type == NodeType::Text && IsEqualIID(iid, IID_IXmlCharacterData))
            return static_cast<IXmlCharacterData*>(this);
        return nullptr;
    }

    // Appends to `out`. Double quotes are replaced in attribute values only, because write()
    // delimits those with double quotes; in element text they stay as they are. A newline becomes
    // the reference to character 10 and a tab the one to character 9, so XML in shown.txt cannot
    // break the tab-separated fields either.
    static void escape(std::wstring& out, std::wstring const& text, bool attribute)
    {
        for (wchar_t c : text) {
            if (c == L'&')
                out += L"&amp;";
            else if (c == L'<')
                out += L"&lt;";
            else if (c == L'>')
                out += L"&gt;";
            else if (c == L'"' && attribute)
                out += L"&quot;";
            else if (c < 0x20)
                // Control characters as references keep a record on one line.
                out += L"&#" + std::to_wstring(static_cast<unsigned>(c)) + L";";
            else
                out += c;
        }
    }

    // Walks the tree depth first and appends to one shared string. Children come out in the order
    // they were appended, with no whitespace added between them, so a test can compare the text
    // exactly.
    void write(std::wstring& out) const
    {
        if (m_type == NodeType::Text) {
            escape(out, m_text, false);
            return;
        }
        // The document node has no markup of its own and contributes just its children. With
        // nothing appended yet the result is empty.
        if (m_type == NodeType::Document) {
            for (Node const* child : m_children)
                child->write(out);
            return;
        }
        out += L'<';
        out += m_name;
        for (auto const& [key, value] : m_attributes) {
            out += L' ';
            out += key;
            out += L"=\"";
            escape(out, value, true);
            out += L'"';
        }
        // An element without children is written in the short self-closing form. One that holds an
        // empty text node still counts as having a child and gets separate opening and closing
        // tags.
        if (m_children.empty()) {
            out += L"/>";
            return;
        }
        out += L'>';
        for (Node const* child : m_children)
            child->write(out);
        out += L"</";
        out += m_name;
        out += L'>';
    }

    NodeType m_type;
    std::wstring m_name;
    // Used by text nodes. CreateTextNode fills it and put_Data replaces it, and the interface
    // offering put_Data is given out for text nodes alone.
    std::wstring m_text;
    // A vector rather than a map, so that attributes are serialised in the order they were first
    // set.
    std::vector<std::pair<std::wstring, std::wstring>> m_attributes;
    std::vector<Node*> m_children;   // one reference each
    // Not counted: the parent already holds a reference to the child, and one in the other
    // direction would form a cycle that keeps both alive. Non-null also marks the node as
    // attached, which AppendChild checks.
    Node* m_parent = nullptr;
    Node* m_owner;
};

// ---- Windows.UI.Notifications -----------------------------------------------

class ActivatedArgs final : public Object<ActivatedArgs>, public IToastActivatedEventArgs {
public:
    explicit ActivatedArgs(std::wstring arguments)
        : m_arguments(std::move(arguments))
    {
    }
    STANDIN_IINSPECTABLE
    HRESULT STDMETHODCALLTYPE get_Arguments(HSTRING* value) override { return to_hstring(m_arguments, value); }

private:
    std::wstring runtime_class() const { return L"Windows.UI.Notifications.ToastActivatedEventArgs"; }
    void* find(REFIID iid)
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_Inspectable) || IsEqualIID(iid, IID_IToastActivatedEventArgs))
            return static_cast<IToastActivatedEventArgs*>(this);
        return nullptr;
    }
    std::wstring m_arguments;
};

// Carries the reason just as standin_dismiss was given it. The number is cast without a range
// check, so a test can also send a value the enumeration does not name.
class DismissedArgs final : public Object<DismissedArgs>, public IToastDismissedEventArgs {
public:
    explicit DismissedArgs(ToastDismissalReason reason)
        : m_reason(reason)
    {
    }
    STANDIN_IINSPECTABLE
    HRESULT STDMETHODCALLTYPE get_Reason(ToastDismissalReason* value) override
    {
        *value = m_reason;
        return S_OK;
    }

private:
    std::wstring runtime_class() const { return L"Windows.UI.Notifications.ToastDismissedEventArgs"; }
    void* find(REFIID iid)
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_Inspectable) || IsEqualIID(iid, IID_IToastDismissedEventArgs))
            return static_cast<IToastDismissedEventArgs*>(this);
        return nullptr;
    }
    ToastDismissalReason m_reason;
};

// A toast lives as long as somebody references it: the program, each Shown entry it is recorded
// in, and any activate or dismiss in progress through take_toast. Its handlers are released with
// it at the latest.
struct Toast final : Object<Toast>, IToastNotification {
    explicit Toast(IXmlDocument* content)
        : m_content(content)
    {
        // Holds the document itself, not a copy. Changes the program makes between creating the
        // toast and showing it still appear in the recorded XML, because Show is what serialises
        // it.
        m_content->AddRef();
    }
    ~Toast() override
    {
        // Handlers the program never unsubscribed are released here and taken off live_handlers,
        // so the counter falls back once a toast is really gone.
        std::lock_guard guard(m_lock);
        for (auto& [token, handler] : m_activated) {
            handler->Release();
            --live_handlers;
        }
        for (auto& [token, handler] : m_dismissed) {
            handler->Release();
            --live_handlers;
        }
        m_content->Release();
    }

    STANDIN_IINSPECTABLE

    HRESULT STDMETHODCALLTYPE get_Content(IXmlDocument** value) override
    {
        // Each call hands out a new reference that the caller has to release; Show does so through
        // a ComPtr.
        m_content->AddRef();
        *value = m_content;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ExpirationTime(IInspectable*) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE get_ExpirationTime(IInspectable**) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE add_Dismissed(IToastDismissedHandler* handler, EventRegistrationToken* token) override
    {
        if (fails("add_Dismissed"))
            return injected_failure;
        return subscribe(m_dismissed, handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_Dismissed(EventRegistrationToken token) override { return unsubscribe(m_dismissed, token); }
    HRESULT STDMETHODCALLTYPE add_Activated(IToastActivatedHandler* handler, EventRegistrationToken* token) override
    {
        if (fails("add_Activated"))
            return injected_failure;
        return subscribe(m_activated, handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_Activated(EventRegistrationToken token) override { return unsubscribe(m_activated, token); }
    HRESULT STDMETHODCALLTYPE add_Failed(IUnknown*, EventRegistrationToken*) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE remove_Failed(EventRegistrationToken) override NOT_IMPLEMENTED

    // Raises the event on the calling thread, as the service's own threads
    // would; handlers are called without the lock held.
    void activate(std::wstring const& arguments, bool with_arguments)
    {
        // Works on a copy of the list. A handler may therefore subscribe or unsubscribe while it
        // runs: one added meanwhile is not called this time, and one removed meanwhile still is.
        auto handlers = snapshot(m_activated);
        // Without arguments the handlers receive a null args pointer, which differs from an args
        // object holding empty text. Otherwise one object is shared by all handlers and released
        // after the last call.
        auto* args = with_arguments ? new ActivatedArgs(arguments) : nullptr;
        for (auto* handler : handlers) {
            handler->Invoke(this, args);
            // Pairs with the AddRef in snapshot. The result of Invoke is ignored, so a handler
            // that fails does not stop the next one.
            handler->Release();
        }
        if (args)
            args->release();
    }
    void dismiss(ToastDismissalReason reason)
    {
        // Same scheme as activate, except that an args object is created every time. Dismissing
        // does not take the toast off the list; that needs standin_drop.
        auto handlers = snapshot(m_dismissed);
        auto* args = new DismissedArgs(reason);
        for (auto* handler : handlers) {
            handler->Invoke(this, args);
            handler->Release();
        }
        args->release();
    }

private:
    std::wstring runtime_class() const { return L"Windows.UI.Notifications.ToastNotification"; }
    void* find(REFIID iid)
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_Inspectable) || IsEqualIID(iid, IID_IToastNotification))
            return static_cast<IToastNotification*>(this);
        return nullptr;
    }

    // Shared by both events. It takes one reference per subscription, so adding the same handler
    // twice makes two entries with two tokens, each to be removed separately.
    template<typename H>
    HRESULT subscribe(std::vector<std::pair<INT64, H*>>& list, H* handler, EventRegistrationToken* token)
    {
        if (!handler || !token)
            return E_POINTER;
        std::lock_guard guard(m_lock);
        handler->AddRef();
        ++live_handlers;
        // Both events draw from one counter that starts at 1. If Activated gets 1 and Dismissed
        // gets 2, passing 1 to remove_Dismissed matches nothing, and 0 is not a token that is ever
        // handed out.
        token->value = ++m_next_token;
        list.emplace_back(token->value, handler);
        return S_OK;
    }
    // An unknown or already removed token is not an error: nothing changes and the result is S_OK.
    template<typename H>
    HRESULT unsubscribe(std::vector<std::pair<INT64, H*>>& list, EventRegistrationToken token)
    {
        std::lock_guard guard(m_lock);
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->first == token.value) {
                it->second->Release();
                --live_handlers;
                // Erasing invalidates the iterator, so the loop has to be left right after it. As
                // tokens are unique, there is no second match to look for.
                list.erase(it);
                return S_OK;
            }
        }
        return S_OK;
    }
    // References are taken while the lock is held, so a handler unsubscribed by another thread in
    // the meantime stays alive until it has been called. The caller must release every handler in
    // the returned list.
    template<typename H>
    std::vector<H*> snapshot(std::vector<std::pair<INT64, H*>>& list)
    {
        std::lock_guard guard(m_lock);
        std::vector<H*> handlers;
        for (auto& [token, handler] : list) {
            handler->AddRef();
            handlers.push_back(handler);
        }
        return handlers;
    }

    IXmlDocument* m_content;
    // Guards the two handler lists and the token counter of this one toast. It is separate from
    // state_lock.
    std::mutex m_lock;
    INT64 m_next_token = 0;
    std::vector<std::pair<INT64, IToastActivatedHandler*>> m_activated;
    std::vector<std::pair<INT64, IToastDismissedHandler*>> m_dismissed;
};

// Gives "?" where the system has no GetThreadDescription, and an empty string when the call fails
// or the thread has no name, so a test can tell a missing function from an unnamed thread.
std::string thread_name()
{
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    // Looked up at run time, because linking to the function directly would keep the DLL from
    // loading on a system whose kernel32 lacks it.
    auto const get = reinterpret_cast<GetDescription>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    if (!get)
        return "?";
    PWSTR description = nullptr;
    if (FAILED(get(GetCurrentThread(), &description)) || !description)
        return "";
    std::string name = utf8(description);
    // GetThreadDescription allocates the text and leaves it to the caller to free with LocalFree.
    LocalFree(description);
    return name;
}

void append_log_line(Shown const& record, std::size_t index);

// Holds the identity it was created with, and Show copies that into every record. Each call of
// CreateToastNotifierWithId makes a separate notifier, even for the same id.
class Notifier final : public Object<Notifier>, public IToastNotifier {
public:
    explicit Notifier(std::wstring identity)
        : m_identity(std::move(identity))
    {
    }
    STANDIN_IINSPECTABLE

    HRESULT STDMETHODCALLTYPE Show(IToastNotification* notification) override
    {
        if (fails("Show"))
            return injected_failure;
        if (!notification)
            return E_POINTER;
        void* raw = nullptr;
        if (FAILED(notification->QueryInterface(IID_IToastNotification, &raw)))
            return E_INVALIDARG;
        // Relies on the notification being a Toast created by ToastFactory below; its interface
        // pointer is turned back into the object behind it.
        auto* toast = static_cast<Toast*>(static_cast<IToastNotification*>(raw));
        Shown record;
        record.identity = utf8(m_identity);
        // Show runs on the caller's thread, so this names the thread of the program that showed
        // the toast.
        record.thread = thread_name();
        // Showing the same toast twice makes two records with a reference each, and both must be
        // dropped before the toast can go.
        record.toast = toast;   // keeps the reference taken above
        Microsoft::WRL::ComPtr<IXmlDocument> content;
        Microsoft::WRL::ComPtr<IXmlNodeSerializer> serializer;
        UniqueHString xml;
        // Any failure on the way to the XML leaves the field empty, and the toast still counts as
        // shown. The text is fixed at this moment, so later changes to the document do not reach
        // the record.
        if (SUCCEEDED(toast->get_Content(&content)) && content
            && SUCCEEDED(content->QueryInterface(IID_IXmlNodeSerializer, reinterpret_cast<void**>(serializer.GetAddressOf())))
            && SUCCEEDED(serializer->GetXml(xml.put())))
            record.xml = utf8(text_of(xml.get()));
        // Copied before the record is moved into the list, so that the log line can be written
        // once the lock is released. The entry in `shown` is not touched after that, as another
        // thread may drop or clear it.
        Shown const logged = record;
        std::size_t index = 0;
        {
            std::lock_guard guard(state_lock);
            // Read under the same lock as the push, so every record gets its own index even when
            // threads show toasts at once. Their lines may still reach shown.txt in a different
            // order, which is why each line carries its index.
            index = shown.size();
            shown.push_back(std::move(record));
        }
        append_log_line(logged, index);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Hide(IToastNotification*) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE get_Setting(int*) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE AddToSchedule(IInspectable*) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE RemoveFromSchedule(IInspectable*) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE GetScheduledToastNotifications(IInspectable**) override NOT_IMPLEMENTED

private:
    std::wstring runtime_class() const { return L"Windows.UI.Notifications.ToastNotifier"; }
    void* find(REFIID iid)
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_Inspectable) || IsEqualIID(iid, IID_IToastNotifier))
            return static_cast<IToastNotifier*>(this);
        return nullptr;
    }
    std::wstring m_identity;
};

// ---- Activation factories -----------------------------------------------------

class XmlDocumentFactory final : public Object<XmlDocumentFactory>, public IActivationFactory {
public:
    STANDIN_IINSPECTABLE
    HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) override
    {
        // The failure for this class strikes when a document is created. For the two notification
        // classes the step named after the class already fails in DllGetActivationFactory.
        if (fails("XmlDocument"))
            return injected_failure;
        *instance = static_cast<IXmlNode*>(new Node(NodeType::Document, L"#document", nullptr));
        return S_OK;
    }

private:
    std::wstring runtime_class() const { return L"Windows.Data.Xml.Dom.XmlDocument"; }
    void* find(REFIID iid)
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_Inspectable) || IsEqualIID(iid, IID_ActivationFactory))
            return static_cast<IActivationFactory*>(this);
        return nullptr;
    }
};

// Toasts are made through CreateToastNotification because they need a document, so plain
// activation is not implemented. With two interface bases, IActivationFactory is the one that
// stands for the object's identity in find().
class ToastFactory final : public Object<ToastFactory>, public IActivationFactory, public IToastNotificationFactory {
public:
    STANDIN_IINSPECTABLE
    HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable**) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE CreateToastNotification(IXmlDocument* content, IToastNotification** value) override
    {
        if (fails("CreateToastNotification"))
            return injected_failure;
        if (!content || !value)
            return E_POINTER;
        *value = new Toast(content);
        return S_OK;
    }

private:
    std::wstring runtime_class() const { return L"Windows.UI.Notifications.ToastNotification"; }
    void* find(REFIID iid)
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_Inspectable) || IsEqualIID(iid, IID_ActivationFactory))
            return static_cast<IActivationFactory*>(this);
        if (IsEqualIID(iid, IID_IToastNotificationFactory))
            return static_cast<IToastNotificationFactory*>(this);
        return nullptr;
    }
};

// Plays the static side of the manager class, so it has no instances to activate. Notifiers are
// available with an explicit identity; the overload without one returns E_NOTIMPL.
class ManagerFactory final : public Object<ManagerFactory>, public IActivationFactory, public IToastNotificationManagerStatics {
public:
    STANDIN_IINSPECTABLE
    HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable**) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier**) override NOT_IMPLEMENTED
    HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING id, IToastNotifier** result) override
    {
        if (fails("CreateToastNotifierWithId"))
            return injected_failure;
        if (!result)
            return E_POINTER;
        *result = new Notifier(text_of(id));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTemplateContent(int, IXmlDocument**) override NOT_IMPLEMENTED

private:
    std::wstring runtime_class() const { return L"Windows.UI.Notifications.ToastNotificationManager"; }
    void* find(REFIID iid)
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_Inspectable) || IsEqualIID(iid, IID_ActivationFactory))
            return static_cast<IActivationFactory*>(this);
        if (IsEqualIID(iid, IID_IToastNotificationManagerStatics))
            return static_cast<IToastNotificationManagerStatics*>(this);
        return nullptr;
    }
};

// ---- Control ------------------------------------------------------------------

Toast* take_toast(int index)
{
    // The reference is added under the lock, so a drop or reset on another thread cannot destroy
    // the toast between finding it and using it. The caller must release it. An index out of range
    // and a toast already dropped both give null.
    std::lock_guard guard(state_lock);
    if (index < 0 || static_cast<std::size_t>(index) >= shown.size() || !shown[index].toast)
        return nullptr;
    shown[index].toast->add_ref();
    return shown[index].toast;
}

// Read from the environment on each call, so a test may set the variable after the DLL has been
// loaded.
std::wstring control_folder()
{
    wchar_t buffer[MAX_PATH];
    DWORD const length = GetEnvironmentVariableW(L"TOAST_STANDIN_DIR", buffer, MAX_PATH);
    // Zero means unset or empty. A value of MAX_PATH or more means the buffer was too small and
    // holds no usable path. Both turn the file channel off.
    if (length == 0 || length >= MAX_PATH)
        return {};
    return std::wstring(buffer, length);
}

// Appends one line to the named file in TOAST_STANDIN_DIR. Toasts are shown
// and steps fail on many threads at once: one append at a time, so that no
// line is lost or cut into another.
void append_line(wchar_t const* name, std::string const& line)
{
    std::wstring const folder = control_folder();
    if (folder.empty())
        return;
    static std::mutex log_lock;
    std::lock_guard guard(log_lock);
    // FILE_APPEND_DATA puts every write at the current end of the file, and OPEN_ALWAYS creates
    // the file on first use. Sharing for reading and writing lets a test keep it open while lines
    // arrive.
    HANDLE file = CreateFileW((folder + L"\\" + name).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A log that cannot be opened is passed over silently, so the outcome of the call being logged
    // does not depend on the disk.
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

// One line per shown toast in <dir>\shown.txt:
// <index> TAB <identity> TAB <thread> TAB <xml>
void append_log_line(Shown const& record, std::size_t index)
{
    append_line(L"shown.txt", std::to_string(index) + "\t" + record.identity + "\t" + record.thread + "\t" + record.xml + "\n");
}

// Declared here for the polling thread, and defined after the exported functions because it calls
// them.
int fire(std::string const& command);

// With TOAST_STANDIN_DIR set, a thread of the stand-in (a thread of the
// "service") carries out command files a test drops there: each file
// "command-<anything>.txt" holds one command of `fire`; it is deleted once
// carried out, and its outcome appended to done.txt.
void poll_commands()
{
    // Read once: the thread watches the folder that was set when it started, even if the variable
    // changes later.
    std::wstring const folder = control_folder();
    while (true) {
        // Waits 20 ms between passes. The loop has no end, so the thread runs as long as the
        // process does.
        Sleep(20);
        WIN32_FIND_DATAW found {};
        HANDLE search = FindFirstFileW((folder + L"\\command-*.txt").c_str(), &found);
        // Also the normal result when no command file is there. No search handle exists in that
        // case, so there is nothing to close.
        if (search == INVALID_HANDLE_VALUE)
            continue;
        do {
            std::wstring const path = folder + L"\\" + found.cFileName;
            // Share mode 0 makes the open fail while the test still has the file open for writing.
            // Such a file is skipped, with `continue` moving on to FindNextFileW, and tried again
            // on a later pass.
            HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE)
                continue;
            // At most 4096 bytes of a file are read, so a command has to fit in that.
            char buffer[4096];
            DWORD read = 0;
            ReadFile(file, buffer, sizeof buffer, &read, nullptr);
            CloseHandle(file);
            std::string command(buffer, read);
            // Trailing line ends would otherwise become part of the last argument: "fail Show"
            // with a newline would name a step that matches nothing.
            while (!command.empty() && (command.back() == '\n' || command.back() == '\r'))
                command.pop_back();
            // Handlers run on this thread and have returned before the file is deleted. The line
            // in done.txt comes last, so a test that waits for it knows the command's effects have
            // taken place.
            int const outcome = fire(command);
            DeleteFileW(path.c_str());
            append_line(L"done.txt", command + "\t" + std::to_string(outcome) + "\n");
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
}

void start_command_thread()
{
    static std::atomic<bool> started { false };
    // Called on every factory request that passes the apartment check, though the thread must
    // start once. The exchange lets a single caller through when several arrive together. The
    // folder is checked before it, so a request made without the variable does not use up the one
    // start.
    if (started || control_folder().empty() || started.exchange(true))
        return;
    // Detached, so nobody waits for it. It needs the DLL's code to stay loaded, which
    // DllCanUnloadNow sees to.
    std::thread(poll_commands).detach();
}

}

extern "C" {

__declspec(dllexport) void standin_reset()
{
    // The toasts are collected under the lock and released after it. The last release destroys a
    // toast and lets go of its handlers, which may run code of the program that comes back into
    // this DLL.
    std::vector<Toast*> held;
    {
        std::lock_guard guard(state_lock);
        for (auto& record : shown) {
            if (record.toast)
                held.push_back(record.toast);
        }
        shown.clear();
        failing_step.clear();
    }
    for (Toast* toast : held)
        toast->release();
    // The live counters are left out on purpose of accuracy: they fall as objects really go, so
    // anything the program still holds remains visible after a reset.
    apartment_refusals = 0;
}

// Makes the named step fail with E_FAIL from now on; "" for none.
__declspec(dllexport) void standin_fail_at(char const* step)
{
    std::lock_guard guard(state_lock);
    // Null works like "" and switches the failure off.
    failing_step = step ? step : "";
}

// Counts every toast shown since the last reset, including those dropped since.
__declspec(dllexport) int standin_shown_count()
{
    std::lock_guard guard(state_lock);
    return static_cast<int>(shown.size());
}

// Copies a field of a shown toast ("identity", "xml", "thread") as UTF-8;
// returns its full length, or -1.
__declspec(dllexport) int standin_shown_field(int index, char const* field, char* buffer, int size)
{
    std::lock_guard guard(state_lock);
    if (index < 0 || static_cast<std::size_t>(index) >= shown.size())
        return -1;
    auto const& record = shown[index];
    std::string const* value = nullptr;
    if (std::strcmp(field, "identity") == 0)
        value = &record.identity;
    else if (std::strcmp(field, "xml") == 0)
        value = &record.xml;
    else if (std::strcmp(field, "thread") == 0)
        value = &record.thread;
    if (!value)
        return -1;
    // With size 4, "abcdef" is copied as "abc" plus a NUL and the result is 6, which tells the
    // caller to retry with at least 7 bytes. Size 0 writes nothing and just asks for the length.
    // The cut is made by bytes, so it can fall inside a UTF-8 sequence.
    if (size > 0) {
        std::size_t const n = std::min(value->size(), static_cast<std::size_t>(size - 1));
        std::memcpy(buffer, value->data(), n);
        buffer[n] = '\0';
    }
    return static_cast<int>(value->size());
}

// Raises Activated; a null `arguments` passes no arguments object at all.
__declspec(dllexport) int standin_activate(int index, char const* arguments)
{
    // Holds a reference of its own during the calls, so the toast survives even if a handler leads
    // to its being dropped.
    Toast* toast = take_toast(index);
    if (!toast)
        return 0;
    // wide() turns null into empty text, so the second argument is what carries the difference
    // between no object and an empty one. The handlers run here, on the calling thread, before the
    // function returns.
    toast->activate(wide(arguments), arguments != nullptr);
    toast->release();
    // Says that the toast was there, not that a handler was subscribed to hear about it.
    return 1;
}

__declspec(dllexport) int standin_dismiss(int index, int reason)
{
    // Returns 0 for an index out of range or a toast already dropped, as standin_activate does.
    Toast* toast = take_toast(index);
    if (!toast)
        return 0;
    toast->dismiss(static_cast<ToastDismissalReason>(reason));
    toast->release();
    return 1;
}

// The service lets go of the toast, and so of its handlers.
__declspec(dllexport) int standin_drop(int index)
{
    Toast* toast = nullptr;
    {
        std::lock_guard guard(state_lock);
        if (index < 0 || static_cast<std::size_t>(index) >= shown.size())
            return 0;
        // The entry stays in the list with a null toast, so the indices of later toasts do not
        // shift and its texts can still be read. A second drop of the same index finds null and
        // returns 0.
        toast = std::exchange(shown[index].toast, nullptr);
    }
    // Outside the lock, because this may be the last reference and destroy the toast along with
    // its handlers.
    if (toast)
        toast->release();
    return toast ? 1 : 0;
}

// After a drop, a count that stays above zero points to a toast still referenced elsewhere, since
// its subscriptions go when it is destroyed.
__declspec(dllexport) int standin_live_handlers() { return live_handlers; }
__declspec(dllexport) int standin_live_objects() { return live_objects; }
__declspec(dllexport) int standin_apartment_refusals() { return apartment_refusals; }

__declspec(dllexport) HRESULT WINAPI DllGetActivationFactory(HSTRING class_id, IActivationFactory** factory)
{
    if (!factory)
        return E_POINTER;
    *factory = nullptr;
    // Stricter than the real runtime, so that tests see the caller enter an
    // apartment: a thread that has not entered one itself gets no objects,
    // even when it would fall into the process's implicit one.
    APTTYPE type {};
    APTTYPEQUALIFIER qualifier {};
    HRESULT const apartment = CoGetApartmentType(&type, &qualifier);
    // The first case is a thread with no apartment at all. The second is one that reaches the
    // multithreaded apartment merely because another thread has set it up. Both get the error that
    // a missing initialisation would give, and both are counted.
    if (apartment == CO_E_NOTINITIALIZED || (SUCCEEDED(apartment) && qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA)) {
        ++apartment_refusals;
        return CO_E_NOTINITIALIZED;
    }
    // Placed after the apartment check, so a refused request does not start the thread.
    start_command_thread();
    std::wstring const name = text_of(class_id);
    // Each request builds a new factory, and its first reference goes to the caller. No step is
    // checked here, since "XmlDocument" is tested later, in ActivateInstance.
    if (name == xml_document_class) {
        *factory = new XmlDocumentFactory();
        return S_OK;
    }
    if (name == toast_notification_class) {
        if (fails("ToastNotification"))
            return injected_failure;
        *factory = static_cast<IActivationFactory*>(new ToastFactory());
        return S_OK;
    }
    if (name == toast_notification_manager_class) {
        if (fails("ToastNotificationManager"))
            return injected_failure;
        *factory = static_cast<IActivationFactory*>(new ManagerFactory());
        return S_OK;
    }
    // Any other class name ends here, with `factory` already set to null above.
    return CLASS_E_CLASSNOTAVAILABLE;
}

// Refuses every request to unload, because the polling thread may be running this DLL's code and
// the recorded state has to last between calls.
__declspec(dllexport) HRESULT WINAPI DllCanUnloadNow() { return S_FALSE; }

}

namespace {

// "activate <index> <arguments...>", "activate-bare <index>" (no arguments
// object), "dismiss <index> <reason>", "drop <index>", "fail <step>" (as
// standin_fail_at; "fail " for none); 1 when carried out.
int fire(std::string const& command)
{
    // "activate 0 open now" splits into the verb "activate", index 0 and the argument "open now":
    // only the first two spaces separate, so arguments may contain more of them.
    auto const first_space = command.find(' ');
    std::string const verb = command.substr(0, first_space);
    // Every command needs a space after its verb, so a bare "drop" or "fail" is refused with 0.
    if (first_space == std::string::npos)
        return 0;
    std::string rest = command.substr(first_space + 1);
    // Handled before the index is parsed, because everything after the verb is the step's name.
    // With "fail " that name is empty, which switches the failure off.
    if (verb == "fail") {
        standin_fail_at(rest.c_str());
        return 1;
    }
    auto const second_space = rest.find(' ');
    // atoi gives 0 for text that is not a number, so such a command addresses the first toast.
    int const index = std::atoi(rest.substr(0, second_space).c_str());
    std::string const argument = second_space == std::string::npos ? std::string() : rest.substr(second_space + 1);
    // With no second space the argument is an empty string, not null, so "activate 0" still
    // delivers an arguments object holding empty text. "activate-bare 0" is the form that sends
    // none.
    if (verb == "activate")
        return standin_activate(index, argument.c_str());
    if (verb == "activate-bare")
        return standin_activate(index, nullptr);
    // A missing or non-numeric reason becomes 0 through atoi.
    if (verb == "dismiss")
        return standin_dismiss(index, std::atoi(argument.c_str()));
    if (verb == "drop")
        return standin_drop(index);
    // An unknown verb gives 0, the same outcome as a command whose toast is not there, and that is
    // what done.txt records.
    return 0;
}

}
