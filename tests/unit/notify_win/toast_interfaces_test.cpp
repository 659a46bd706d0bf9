// The Windows Runtime interfaces the shell declares by hand
// (notify/toast_interfaces_win.hpp), held against the Windows SDK's own
// headers: tests/data/windows_sdk/interfaces.json, written from them by
// tools/windows_sdk_interfaces.py. A wrong id or a method out of place would
// pass every test against the stand-in toast service, which includes the same
// header, and show no toast on Windows.
//
// Each method's result and parameter types are compared by kind (an
// interface pointer, a string handle, a 32-bit enumeration...), which is what
// the call's binary form depends on.
//
// A method's vtable slot is read from its pointer to member: under the
// Itanium C++ ABI, which MinGW's compilers follow, a pointer to a virtual
// member function holds 1 + the method's byte offset in the vtable.

#include "notify/toast_interfaces_win.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <activation.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

using namespace orvane::winrt;
using json = nlohmann::json;

namespace {

// A type as the data names it: interface pointers and 32-bit enumerations
// by kind only ("interface**", "int32"), the other types by their Windows name.
template<typename T>
std::string kind_of()
{
    using Bare = std::remove_cv_t<T>;
    // The order of the branches matters. REFIID is a reference, which remove_cv leaves alone, so
    // it is compared as T before the rest, which look at Bare. HSTRING is itself a pointer type
    // and has to come before the pointer branch, which would otherwise peel it to an unknown
    // struct and give "unknown*". TrustLevel stands before the general enumeration branch for the
    // same reason: it would come out as "int32". Pointers are peeled one level per call, so
    // IXmlNode** becomes "interface" + "*" + "*", and const is dropped at each level.
    if constexpr (std::is_same_v<T, REFIID>)
        return "REFIID";
    else if constexpr (std::is_same_v<Bare, HSTRING>)
        return "HSTRING";
    else if constexpr (std::is_pointer_v<Bare>)
        return kind_of<std::remove_pointer_t<Bare>>() + "*";
    else if constexpr (std::is_base_of_v<IUnknown, Bare>)
        return "interface";
    else if constexpr (std::is_same_v<Bare, HRESULT>)
        return "HRESULT";
    else if constexpr (std::is_same_v<Bare, ULONG>)
        return "ULONG";
    else if constexpr (std::is_same_v<Bare, UINT32>)
        return "UINT32";
    else if constexpr (std::is_same_v<Bare, boolean>)
        return "boolean";
    else if constexpr (std::is_same_v<Bare, IID>)
        return "IID";
    else if constexpr (std::is_same_v<Bare, TrustLevel>)
        return "TrustLevel";
    else if constexpr (std::is_same_v<Bare, EventRegistrationToken>)
        return "EventRegistrationToken";
    else if constexpr (std::is_same_v<Bare, void>)
        return "void";
    else if constexpr (std::is_same_v<Bare, int>)
        return "int32";
    else if constexpr (std::is_enum_v<Bare>)
        return std::is_same_v<std::underlying_type_t<Bare>, int> ? "int32" : "unknown";
    else
        return "unknown";
}

// Left undefined on purpose of the match below: a type that is not a plain pointer to member
// function stops the build instead of yielding an empty signature. A const or noexcept method
// would need a specialisation of its own.
template<typename Method>
struct MethodTraits;

// Splits a pointer to member function into its result and parameter types. The implicit this is
// not part of Args, so it does not appear in the lists the data is compared with.
template<typename Class, typename Result, typename... Args>
struct MethodTraits<Result (Class::*)(Args...)> {
    static std::string result() { return kind_of<Result>(); }
    // The pack expands left to right, so the strings keep the declaration's order. A method
    // without parameters gives an empty vector.
    static std::vector<std::string> parameters() { return { kind_of<Args>()... }; }
};

// The two words of a pointer to member function under the Itanium C++ ABI. For a virtual method
// the first holds 1 + the byte offset, for another method the function's address; the second is
// what must be added to this before the call.
struct ItaniumMethodPointer {
    std::uintptr_t pointer;
    std::ptrdiff_t adjustment;
};

// The vtable slot of a virtual method; SIZE_MAX for a method that is not virtual.
template<typename Method>
std::size_t slot_of(Method method)
{
    // Stops the build where pointers to members have another size, such as the one-word form the
    // Microsoft ABI uses for simple classes, before memcpy could read past the object.
    static_assert(sizeof(Method) == sizeof(ItaniumMethodPointer));
    ItaniumMethodPointer repr;
    // Copying the bytes is the defined way to look at the representation; reading it through a
    // cast pointer would break the aliasing rules.
    std::memcpy(&repr, &method, sizeof repr);
    // Functions start at even addresses, so a clear low bit means an address and not an offset. A
    // non-zero adjustment means the method belongs to a base that is not at the start of the
    // object; its offset would count in another vtable, so it is turned down too.
    if ((repr.pointer & 1) == 0 || repr.adjustment != 0)
        return SIZE_MAX;
    // Takes the 1 off, then turns bytes into slots. With 8-byte pointers the third virtual method
    // has offset 16, is stored as 17, and gives (17 - 1) / 8 = 2.
    return (repr.pointer - 1) / sizeof(void*);
}

// One more virtual method after all of Interface's: its slot is the number of
// slots Interface declares, so a method declared beyond the SDK's shows.
template<typename Interface>
struct Extended : Interface {
    // Pure, so it needs no definition, and no object of this type is created: only the pointer to
    // the member is taken. The name must not occur in an Interface, since a method of the same
    // signature there would be overridden and its slot reused.
    virtual void first_slot_after() = 0;
};

// Counts inherited slots as well. An interface deriving from IInspectable starts with IUnknown's
// three and IInspectable's three, so its own first method is at slot 6, and one with a single
// method of its own counts 7. Overloads that are not virtual take no slot and do not show here.
template<typename Interface>
std::size_t slot_count()
{
    return slot_of(&Extended<Interface>::first_slot_after);
}

// One method as the header declares it, in the form the data uses: name, position, and types by
// kind.
struct Declared {
    std::string name;
    // SIZE_MAX when the method is not virtual. No index into the SDK's list can equal that, so
    // such a method fails the slot comparison.
    std::size_t slot;
    std::string result;
    std::vector<std::string> parameters;
};

// Method is deduced from the pointer, which fixes the types and the slot at once. For an inherited
// method the pointer's class is the base that declares it: &IXmlNode::AddRef is a pointer to a
// member of IUnknown. Its slot is still right for the derived interface, because under single
// inheritance a derived vtable begins with its base's.
template<typename Method>
Declared declared(char const* name, Method method)
{
    return { name, slot_of(method), MethodTraits<Method>::result(), MethodTraits<Method>::parameters() };
}

// The string and the pointer come from the same token, so the name looked up in the data cannot
// drift from the method measured. An overloaded name is ambiguous here and needs a cast, as
// QueryInterface does below.
#define METHOD(Interface, name) declared(#name, &Interface::name)
// MinGW's IUnknown adds a typed QueryInterface overload beside the vtable's.
#define UNKNOWN_METHODS(Interface)                                                                                    \
    declared("QueryInterface", static_cast<HRESULT (STDMETHODCALLTYPE Interface::*)(REFIID, void**)>(&Interface::QueryInterface)), \
        METHOD(Interface, AddRef), METHOD(Interface, Release)
// Expands to six initialisers separated by commas, so it is meant for use inside a braced list,
// before the interface's own methods.
#define INSPECTABLE_METHODS(Interface)                                                                                \
    UNKNOWN_METHODS(Interface), METHOD(Interface, GetIids), METHOD(Interface, GetRuntimeClassName),                  \
        METHOD(Interface, GetTrustLevel)

// One row of the comparison. The methods and the slot count come from two sources, the list
// written in this test and the vtable itself, so that an omission in either shows.
struct Checked {
    std::string key;   // the interface's name in the data
    // A reference, not a copy: it has to be bound to an id that outlives the row, and it makes the
    // struct impossible to assign, though the vector can still copy-construct it.
    IID const& iid;
    // Includes the inherited methods. The order does not matter, since the test looks them up by
    // name.
    std::vector<Declared> methods;
    std::size_t slots;
};

// Builds the table the interface test walks. When an interface is added to the data, it needs a
// row here, and when one gains a method, the method has to be added to its row; the size
// comparisons in the test fail until both agree.
std::vector<Checked> checked_interfaces()
{
    // A key must match the data's spelling exactly: bare names for the three general interfaces,
    // the namespace included for the others, and the full parameterised type for the two event
    // handlers. The handlers list IUnknown's methods and Invoke, without IInspectable's, so Invoke
    // is expected at slot 3.
    return {
        { "IInspectable", IID_Inspectable, { INSPECTABLE_METHODS(IInspectable) }, slot_count<IInspectable>() },
        { "IActivationFactory", IID_ActivationFactory,
            { INSPECTABLE_METHODS(IActivationFactory), METHOD(IActivationFactory, ActivateInstance) },
            slot_count<IActivationFactory>() },
        // The shell's objects answer for IAgileObject with IUnknown's methods only.
        { "IAgileObject", IID_AgileObject, { UNKNOWN_METHODS(IUnknown) }, slot_count<IUnknown>() },
        { "Windows.Data.Xml.Dom.IXmlNode", IID_IXmlNode,
            {
                INSPECTABLE_METHODS(IXmlNode),
                METHOD(IXmlNode, get_NodeValue),
                METHOD(IXmlNode, put_NodeValue),
                METHOD(IXmlNode, get_NodeType),
                METHOD(IXmlNode, get_NodeName),
                METHOD(IXmlNode, get_ParentNode),
                METHOD(IXmlNode, get_ChildNodes),
                METHOD(IXmlNode, get_FirstChild),
                METHOD(IXmlNode, get_LastChild),
                METHOD(IXmlNode, get_PreviousSibling),
                METHOD(IXmlNode, get_NextSibling),
                METHOD(IXmlNode, get_Attributes),
                METHOD(IXmlNode, HasChildNodes),
                METHOD(IXmlNode, get_OwnerDocument),
                METHOD(IXmlNode, InsertBefore),
                METHOD(IXmlNode, ReplaceChild),
                METHOD(IXmlNode, RemoveChild),
                METHOD(IXmlNode, AppendChild),
                METHOD(IXmlNode, CloneNode),
                METHOD(IXmlNode, get_NamespaceUri),
                METHOD(IXmlNode, get_LocalName),
                METHOD(IXmlNode, get_Prefix),
                METHOD(IXmlNode, Normalize),
                METHOD(IXmlNode, put_Prefix),
            },
            slot_count<IXmlNode>() },
        { "Windows.Data.Xml.Dom.IXmlElement", IID_IXmlElement,
            {
                INSPECTABLE_METHODS(IXmlElement),
                METHOD(IXmlElement, get_TagName),
                METHOD(IXmlElement, GetAttribute),
                METHOD(IXmlElement, SetAttribute),
                METHOD(IXmlElement, RemoveAttribute),
                METHOD(IXmlElement, GetAttributeNode),
                METHOD(IXmlElement, SetAttributeNode),
                METHOD(IXmlElement, RemoveAttributeNode),
                METHOD(IXmlElement, GetElementsByTagName),
                METHOD(IXmlElement, SetAttributeNS),
                METHOD(IXmlElement, GetAttributeNS),
                METHOD(IXmlElement, RemoveAttributeNS),
                METHOD(IXmlElement, SetAttributeNodeNS),
                METHOD(IXmlElement, GetAttributeNodeNS),
            },
            slot_count<IXmlElement>() },
        { "Windows.Data.Xml.Dom.IXmlCharacterData", IID_IXmlCharacterData,
            {
                INSPECTABLE_METHODS(IXmlCharacterData),
                METHOD(IXmlCharacterData, get_Data),
                METHOD(IXmlCharacterData, put_Data),
                METHOD(IXmlCharacterData, get_Length),
                METHOD(IXmlCharacterData, SubstringData),
                METHOD(IXmlCharacterData, AppendData),
                METHOD(IXmlCharacterData, InsertData),
                METHOD(IXmlCharacterData, DeleteData),
                METHOD(IXmlCharacterData, ReplaceData),
            },
            slot_count<IXmlCharacterData>() },
        { "Windows.Data.Xml.Dom.IXmlText", IID_IXmlText,
            { INSPECTABLE_METHODS(IXmlText), METHOD(IXmlText, SplitText) }, slot_count<IXmlText>() },
        { "Windows.Data.Xml.Dom.IXmlDocument", IID_IXmlDocument,
            {
                INSPECTABLE_METHODS(IXmlDocument),
                METHOD(IXmlDocument, get_Doctype),
                METHOD(IXmlDocument, get_Implementation),
                METHOD(IXmlDocument, get_DocumentElement),
                METHOD(IXmlDocument, CreateElement),
                METHOD(IXmlDocument, CreateDocumentFragment),
                METHOD(IXmlDocument, CreateTextNode),
                METHOD(IXmlDocument, CreateComment),
                METHOD(IXmlDocument, CreateProcessingInstruction),
                METHOD(IXmlDocument, CreateAttribute),
                METHOD(IXmlDocument, CreateEntityReference),
                METHOD(IXmlDocument, GetElementsByTagName),
                METHOD(IXmlDocument, CreateCDataSection),
                METHOD(IXmlDocument, get_DocumentUri),
                METHOD(IXmlDocument, CreateAttributeNS),
                METHOD(IXmlDocument, CreateElementNS),
                METHOD(IXmlDocument, GetElementById),
                METHOD(IXmlDocument, ImportNode),
            },
            slot_count<IXmlDocument>() },
        { "Windows.Data.Xml.Dom.IXmlNodeSerializer", IID_IXmlNodeSerializer,
            {
                INSPECTABLE_METHODS(IXmlNodeSerializer),
                METHOD(IXmlNodeSerializer, GetXml),
                METHOD(IXmlNodeSerializer, get_InnerText),
                METHOD(IXmlNodeSerializer, put_InnerText),
            },
            slot_count<IXmlNodeSerializer>() },
        { "Windows.UI.Notifications.IToastNotification", IID_IToastNotification,
            {
                INSPECTABLE_METHODS(IToastNotification),
                METHOD(IToastNotification, get_Content),
                METHOD(IToastNotification, put_ExpirationTime),
                METHOD(IToastNotification, get_ExpirationTime),
                METHOD(IToastNotification, add_Dismissed),
                METHOD(IToastNotification, remove_Dismissed),
                METHOD(IToastNotification, add_Activated),
                METHOD(IToastNotification, remove_Activated),
                METHOD(IToastNotification, add_Failed),
                METHOD(IToastNotification, remove_Failed),
            },
            slot_count<IToastNotification>() },
        { "Windows.UI.Notifications.IToastNotificationFactory", IID_IToastNotificationFactory,
            { INSPECTABLE_METHODS(IToastNotificationFactory), METHOD(IToastNotificationFactory, CreateToastNotification) },
            slot_count<IToastNotificationFactory>() },
        { "Windows.UI.Notifications.IToastNotificationManagerStatics", IID_IToastNotificationManagerStatics,
            {
                INSPECTABLE_METHODS(IToastNotificationManagerStatics),
                METHOD(IToastNotificationManagerStatics, CreateToastNotifier),
                METHOD(IToastNotificationManagerStatics, CreateToastNotifierWithId),
                METHOD(IToastNotificationManagerStatics, GetTemplateContent),
            },
            slot_count<IToastNotificationManagerStatics>() },
        { "Windows.UI.Notifications.IToastNotifier", IID_IToastNotifier,
            {
                INSPECTABLE_METHODS(IToastNotifier),
                METHOD(IToastNotifier, Show),
                METHOD(IToastNotifier, Hide),
                METHOD(IToastNotifier, get_Setting),
                METHOD(IToastNotifier, AddToSchedule),
                METHOD(IToastNotifier, RemoveFromSchedule),
                METHOD(IToastNotifier, GetScheduledToastNotifications),
            },
            slot_count<IToastNotifier>() },
        { "Windows.UI.Notifications.IToastActivatedEventArgs", IID_IToastActivatedEventArgs,
            { INSPECTABLE_METHODS(IToastActivatedEventArgs), METHOD(IToastActivatedEventArgs, get_Arguments) },
            slot_count<IToastActivatedEventArgs>() },
        { "Windows.UI.Notifications.IToastDismissedEventArgs", IID_IToastDismissedEventArgs,
            { INSPECTABLE_METHODS(IToastDismissedEventArgs), METHOD(IToastDismissedEventArgs, get_Reason) },
            slot_count<IToastDismissedEventArgs>() },
        { "Windows.Foundation.TypedEventHandler<Windows.UI.Notifications.ToastNotification, Object>",
            IID_ToastActivatedHandler, { UNKNOWN_METHODS(IToastActivatedHandler), METHOD(IToastActivatedHandler, Invoke) },
            slot_count<IToastActivatedHandler>() },
        { "Windows.Foundation.TypedEventHandler<Windows.UI.Notifications.ToastNotification, "
          "Windows.UI.Notifications.ToastDismissedEventArgs>",
            IID_ToastDismissedHandler, { UNKNOWN_METHODS(IToastDismissedHandler), METHOD(IToastDismissedHandler, Invoke) },
            slot_count<IToastDismissedHandler>() },
    };
}

#undef INSPECTABLE_METHODS
#undef UNKNOWN_METHODS
#undef METHOD

// One enumeration, as the comparison needs it: the map orders itself by name, so the order of the
// entries below has no effect.
struct CheckedEnum {
    std::string key;
    std::map<std::string, int> values;   // the SDK's member name → the header's value
};

// The header's enumerators do not all have the SDK's names, so the pairs are written out by hand:
// CData stands against "DataSectionNode", Element against "ElementNode". The check is on the
// numbers, which are what crosses the interface.
std::vector<CheckedEnum> checked_enums()
{
    return {
        { "Windows.Data.Xml.Dom.NodeType",
            {
                { "Invalid", static_cast<int>(NodeType::Invalid) },
                { "ElementNode", static_cast<int>(NodeType::Element) },
                { "AttributeNode", static_cast<int>(NodeType::Attribute) },
                { "TextNode", static_cast<int>(NodeType::Text) },
                { "DataSectionNode", static_cast<int>(NodeType::CData) },
                { "EntityReferenceNode", static_cast<int>(NodeType::EntityReference) },
                { "EntityNode", static_cast<int>(NodeType::Entity) },
                { "ProcessingInstructionNode", static_cast<int>(NodeType::ProcessingInstruction) },
                { "CommentNode", static_cast<int>(NodeType::Comment) },
                { "DocumentNode", static_cast<int>(NodeType::Document) },
                { "DocumentTypeNode", static_cast<int>(NodeType::DocumentType) },
                { "DocumentFragmentNode", static_cast<int>(NodeType::DocumentFragment) },
                { "NotationNode", static_cast<int>(NodeType::Notation) },
            } },
        { "Windows.UI.Notifications.ToastDismissalReason",
            {
                { "UserCanceled", static_cast<int>(ToastDismissalReason::UserCanceled) },
                { "ApplicationHidden", static_cast<int>(ToastDismissalReason::ApplicationHidden) },
                { "TimedOut", static_cast<int>(ToastDismissalReason::TimedOut) },
            } },
    };
}

// Writes an id as lower-case hexadecimal without braces. The test compares strings exactly, so the
// data has to use this same form.
std::string text_of(IID const& iid)
{
    // 32 hexadecimal digits and 4 hyphens make 36 characters, and one more holds the terminator.
    char text[37];
    // The zero padding keeps the width fixed: a field of 0x1A in Data2 is written "001a". Data2
    // and Data3 are promoted to int on the way in, which %04x suits, while Data1 is cast to match
    // %08lx.
    std::snprintf(text, sizeof text, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", static_cast<unsigned long>(iid.Data1),
        iid.Data2, iid.Data3, iid.Data4[0], iid.Data4[1], iid.Data4[2], iid.Data4[3], iid.Data4[4], iid.Data4[5], iid.Data4[6],
        iid.Data4[7]);
    return text;
}

// Enough for class names, which are ASCII. The text must be non-null and end in a zero.
std::string narrow(wchar_t const* text)
{
    std::string result;
    // Anything beyond ASCII becomes '?', so a stray character in a name leads to a failed lookup
    // and shows in the message, where a plain cast could cut it down to some other letter.
    for (; *text; ++text)
        result.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    return result;
}

// Loads the data once and shares it among the three tests that compare against it; the tests only
// read it.
class WindowsSdkInterfaces : public ::testing::Test {
protected:
    // The ASSERT returns from this function when the file cannot be opened, so the parser is not
    // given a dead stream and s_data stays null. Text that is not valid JSON makes parse throw.
    static void SetUpTestSuite()
    {
        std::ifstream in(ORVANE_TESTDATA_DIR "/windows_sdk/interfaces.json");
        ASSERT_TRUE(in) << "cannot read tests/data/windows_sdk/interfaces.json";
        s_data = json::parse(in);
    }

    // Static because GoogleTest creates a new fixture object for each test, while the suite's
    // set-up runs once.
    static json s_data;
};

json WindowsSdkInterfaces::s_data;

// The slot reading itself, on a class whose layout is known.
struct Known {
    // Both virtual methods are pure, so the class needs no code for them. Taking their addresses
    // is enough, and no object is made.
    virtual void first() = 0;
    virtual void second(int, int) = 0;
    void not_virtual() { }
};

// Needs no data file and no Windows header's interface, so a failure here points at the ABI
// assumption in slot_of and not at a wrong declaration. If it fails, the slots reported by the SDK
// tests below mean nothing.
TEST(VtableSlots, AreReadFromPointersToMembers)
{
    EXPECT_EQ(slot_of(&Known::first), 0u);
    EXPECT_EQ(slot_of(&Known::second), 1u);
    EXPECT_EQ(slot_of(&Known::not_virtual), SIZE_MAX);
    EXPECT_EQ(slot_count<Known>(), 2u);
    EXPECT_EQ(MethodTraits<decltype(&Known::second)>::parameters(), (std::vector<std::string> { "int32", "int32" }));
}

TEST_F(WindowsSdkInterfaces, EachDeclaredInterfaceHasTheSdksIdAndVtable)
{
    // Adds the SDK's package and version to the failure messages. value() falls back to an empty
    // string when either is absent from the data, so a missing label does not end the test.
    SCOPED_TRACE(s_data.value("package", "") + " " + s_data.value("version", ""));
    auto const& interfaces = s_data.at("interfaces");
    std::vector<Checked> const checked = checked_interfaces();
    // Every interface the data holds is checked here, and nothing else.
    EXPECT_EQ(checked.size(), interfaces.size());

    for (Checked const& declaration : checked) {
        SCOPED_TRACE(declaration.key);
        // Fatal, because at() on the next line would throw for a missing key. It ends the whole
        // test, so the rows after this one are not compared.
        ASSERT_TRUE(interfaces.contains(declaration.key));
        json const& sdk = interfaces.at(declaration.key);
        EXPECT_EQ(text_of(declaration.iid), sdk.at("iid").get<std::string>());

        json const& methods = sdk.at("methods");
        // The two counts catch different slips. A method added to the header but not to the row
        // raises slots alone; a row that lacks a method the header does declare leaves slots right
        // and the list one short.
        EXPECT_EQ(declaration.slots, methods.size()) << "slots declared in the header";
        EXPECT_EQ(declaration.methods.size(), methods.size()) << "methods listed in this test";
        // The position in the data's array is the vtable slot. An entry is itself an array: the
        // name, the result's kind, then the list of parameter kinds.
        for (std::size_t slot = 0; slot < methods.size(); ++slot) {
            std::string const name = methods[slot].at(0).get<std::string>();
            std::string const result = methods[slot].at(1).get<std::string>();
            std::vector<std::string> const parameters = methods[slot].at(2).get<std::vector<std::string>>();
            // Looking up by name, not by position, keeps the messages clear: if the header swapped
            // the methods of slots 6 and 7, both would be reported by name with the slot found and
            // the slot expected.
            auto const found = std::find_if(declaration.methods.begin(), declaration.methods.end(),
                [&](Declared const& method) { return method.name == name; });
            if (found == declaration.methods.end()) {
                // Not fatal, so the remaining slots are still compared; the continue keeps the end
                // iterator from being dereferenced below.
                ADD_FAILURE() << name << " (slot " << slot << ") is not declared";
                continue;
            }
            EXPECT_EQ(found->slot, slot) << name;
            EXPECT_EQ(found->result, result) << name << ": result";
            EXPECT_EQ(found->parameters, parameters) << name << ": parameters";
        }
    }
}

// Compares whole maps, so a member missing on either side fails as a wrong number does. The size
// check before the loop catches an enumeration that is in the data but has no entry in
// checked_enums.
TEST_F(WindowsSdkInterfaces, EnumerationsHaveTheSdksValues)
{
    auto const& enums = s_data.at("enums");
    std::vector<CheckedEnum> const checked = checked_enums();
    EXPECT_EQ(checked.size(), enums.size());
    for (CheckedEnum const& enumeration : checked) {
        SCOPED_TRACE(enumeration.key);
        ASSERT_TRUE(enums.contains(enumeration.key));
        auto const sdk = enums.at(enumeration.key).get<std::map<std::string, int>>();
        EXPECT_EQ(enumeration.values, sdk);
    }
}

// Asks only that the three names the header holds are in the SDK's list; the list may hold more.
// They are narrowed first because the data's strings are made of char.
TEST_F(WindowsSdkInterfaces, ActivatedClassesAreNamedAsInTheSdk)
{
    std::vector<std::string> const sdk = s_data.at("classes").get<std::vector<std::string>>();
    for (wchar_t const* name : { xml_document_class, toast_notification_class, toast_notification_manager_class })
        EXPECT_TRUE(std::find(sdk.begin(), sdk.end(), narrow(name)) != sdk.end()) << narrow(name);
}

}
