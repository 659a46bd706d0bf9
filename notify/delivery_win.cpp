/*
 * Shows a notification as a Windows toast by calling the Windows Runtime through its COM
 * interfaces. The notification becomes an element tree, then an XML document, then a toast that is
 * handed to a notifier; the first step that fails ends the attempt with an error naming it.
 * Showing runs on the caller's thread, while the user's response comes back later through two
 * event handlers that share one link, which lets a single outcome through. The handlers are
 * attached before the toast is shown, so an early response is not lost.
 */
#include "notify/delivery_win.hpp"

#include "base/com_object_win.hpp"
#include "base/wide_win.hpp"
#include "notify/feature.hpp"
#include "notify/toast.hpp"
#include "notify/toast_interfaces_win.hpp"

#include <atomic>
#include <cstdio>
#include <string>
#include <utility>

namespace orvane::notify {

namespace {

using namespace orvane::winrt;

// How long the showing thread pauses after handing the toast over.
constexpr DWORD pause_after_show_ms = 10;

// Builds the error of a failed step from its name and code, in eight hex digits: a null factory
// (E_POINTER) gives "XmlDocument activation failed: 0x80004003".
tl::unexpected<Error> step_failed(char const* step, HRESULT hr)
{
    // The text takes 10 characters and its terminator, so 16 are enough for any 32-bit code.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return make_error(std::string(step) + " failed: " + code);
}

// Passes the length explicitly, so the text does not end at an embedded null character. On failure
// the caller must not use `out`.
HRESULT make_hstring(std::wstring const& text, HString& out)
{
    return HString::make(text.data(), text.size(), out);
}

HRESULT make_hstring(std::string_view utf8, HString& out)
{
    return make_hstring(to_wide(utf8), out);
}

// A null HSTRING is the Windows Runtime's empty string, so it gives empty text and is not an
// error.
std::string hstring_text(HSTRING string)
{
    UINT32 length = 0;
    wchar_t const* raw = WindowsGetStringRawBuffer(string, &length);
    return raw ? from_wide(std::wstring_view(raw, length)) : std::string();
}

// The class's activation factory with the given interface. On a thread that
// has not entered the Windows Runtime yet, the thread joins the process's
// multithreaded apartment and the call is made once more.
template<typename T>
HRESULT activation_factory(wchar_t const* class_name, IID const& iid, ComRef<T>& out)
{
    HString name;
    if (HRESULT hr = make_hstring(std::wstring(class_name), name); FAILED(hr))
        return hr;
    HRESULT hr = RoGetActivationFactory(name.get(), iid, out.put_void());
    if (hr == CO_E_NOTINITIALIZED) {
        // The apartment stays joined: the thread belongs to the shell.
        (void)RoInitialize(RO_INIT_MULTITHREADED);
        // The result of joining is ignored because this second call reports whether the factory
        // can be had; it is not tried a third time.
        hr = RoGetActivationFactory(name.get(), iid, out.put_void());
    }
    return hr;
}

// The first response travels from the handlers to `responded`. Both
// handlers share one link: when the toast service has let go of both, no
// response can come any more, and `responded` is told so.
class HandlerLink {
public:
    explicit HandlerLink(ResponseHandler responded)
        : m_responded(std::move(responded))
    {
    }
    HandlerLink(HandlerLink const&) = delete;
    HandlerLink& operator=(HandlerLink const&) = delete;
    // Runs when the last handler lets go of the link. After a real response the call below does
    // nothing, so the error reaches `responded` only when no outcome came before it.
    ~HandlerLink()
    {
        forward(make_error("failed to get notification response: the toast's event handlers were released"));
    }

    // Only the first outcome goes through.
    void forward(Result<UserResponse> outcome) noexcept
    {
        // The exchange sets the flag and reads its old value in one step: if activation and
        // dismissal arrive on two threads together, one sees false and goes on, the other sees
        // true and returns. An empty `responded` (detached delivery) is checked first, since
        // calling it would throw.
        if (!m_responded || m_done.exchange(true))
            return;
        try {
            m_responded(std::move(outcome));
        } catch (...) {
            // Nothing may cross back into the toast service.
        }
    }

private:
    // Kept until the link is destroyed, not just until the first outcome, so whatever it holds
    // lives as long as the handlers do.
    ResponseHandler m_responded;
    std::atomic<bool> m_done { false };
};

// A delegate object: reference counted, callable from any thread (agile).
template<typename Interface, IID const& interface_id>
class Handler : public ComObject<Interface, &interface_id, &IID_AgileObject> {
public:
    explicit Handler(std::shared_ptr<HandlerLink> link)
        : m_link(std::move(link))
    {
    }

protected:
    std::shared_ptr<HandlerLink> m_link;
};

// Reports a click on the toast or on one of its buttons. The event's arguments become the
// response's arguments, and empty ones mean the body.
class ActivatedHandler final : public Handler<IToastActivatedHandler, IID_ToastActivatedHandler> {
public:
    using Handler::Handler;

    HRESULT STDMETHODCALLTYPE Invoke(IToastNotification*, IInspectable* args) override
    {
        try {
            UserResponse response { UserResponse::Kind::Activated, {} };
            // Arguments that cannot be read count as none: the toast itself.
            ComRef<IToastActivatedEventArgs> activated;
            // The event passes its arguments as a plain IInspectable, so the interface that
            // carries the string has to be asked for.
            if (args && SUCCEEDED(args->QueryInterface(IID_IToastActivatedEventArgs, activated.put_void())) && activated) {
                HString arguments;
                if (SUCCEEDED(activated->get_Arguments(arguments.put())))
                    response.arguments = hstring_text(arguments.get());
            }
            m_link->forward(std::move(response));
        } catch (...) {
            // Nothing may cross back into the toast service.
        }
        return S_OK;
    }
};

class DismissedHandler final : public Handler<IToastDismissedHandler, IID_ToastDismissedHandler> {
public:
    using Handler::Handler;

    HRESULT STDMETHODCALLTYPE Invoke(IToastNotification*, IToastDismissedEventArgs*) override
    {
        // Any reason ends the wait the same way.
        try {
            m_link->forward(UserResponse { UserResponse::Kind::Dismissed, {} });
        } catch (...) {
        }
        return S_OK;
    }
};

// Creates `element` with its attributes, text and children in `document`
// and appends it to `parent`.
Result<> append_element(IXmlDocument* document, IXmlNode* parent, XmlElement const& element)
{
    HString tag;
    if (HRESULT hr = make_hstring(element.name, tag); FAILED(hr))
        return step_failed("WindowsCreateString", hr);
    ComRef<IXmlElement> created;
    // A call that succeeds but leaves a null pointer is treated as a failure too and reported as
    // E_POINTER, since the success code would say nothing. The other creation steps do the same.
    if (HRESULT hr = document->CreateElement(tag.get(), created.put()); FAILED(hr) || !created)
        return step_failed("XmlDocument.CreateElement", FAILED(hr) ? hr : E_POINTER);
    for (auto const& [name, value] : element.attributes) {
        HString attribute_name;
        HString attribute_value;
        if (HRESULT hr = make_hstring(name, attribute_name); FAILED(hr))
            return step_failed("WindowsCreateString", hr);
        if (HRESULT hr = make_hstring(value, attribute_value); FAILED(hr))
            return step_failed("WindowsCreateString", hr);
        if (HRESULT hr = created->SetAttribute(attribute_name.get(), attribute_value.get()); FAILED(hr))
            return step_failed("XmlElement.SetAttribute", hr);
    }
    // Attributes are set through the element interface, but appending needs the node interface of
    // the same object.
    ComRef<IXmlNode> node;
    if (HRESULT hr = created.query(IID_IXmlNode, node); FAILED(hr))
        return step_failed("XmlElement as XmlNode", hr);
    // The text node goes in before the children, so an element with both shows its text first.
    // Empty text adds no node.
    if (!element.text.empty()) {
        HString data;
        if (HRESULT hr = make_hstring(element.text, data); FAILED(hr))
            return step_failed("WindowsCreateString", hr);
        ComRef<IXmlText> text;
        if (HRESULT hr = document->CreateTextNode(data.get(), text.put()); FAILED(hr) || !text)
            return step_failed("XmlDocument.CreateTextNode", FAILED(hr) ? hr : E_POINTER);
        ComRef<IXmlNode> text_node;
        if (HRESULT hr = text.query(IID_IXmlNode, text_node); FAILED(hr))
            return step_failed("XmlText as XmlNode", hr);
        ComRef<IXmlNode> appended;
        if (HRESULT hr = node->AppendChild(text_node.get(), appended.put()); FAILED(hr))
            return step_failed("XmlNode.AppendChild", hr);
    }
    // Each child is appended to this element before the element itself joins `parent`, so a
    // failure below leaves `parent` without this branch. The child's error is passed up unchanged
    // and still names the step that failed.
    for (auto const& child : element.children) {
        if (auto appended = append_element(document, node.get(), child); !appended)
            return appended;
    }
    ComRef<IXmlNode> appended;
    if (HRESULT hr = parent->AppendChild(node.get(), appended.put()); FAILED(hr))
        return step_failed("XmlNode.AppendChild", hr);
    return {};
}

// Makes an empty XML document and fills it from `root`. The object is activated as IInspectable
// and then asked for two interfaces: one creates elements, the other is the parent that the root
// is appended to.
Result<ComRef<IXmlDocument>> build_document(XmlElement const& root)
{
    ComRef<IActivationFactory> factory;
    if (HRESULT hr = activation_factory(xml_document_class, IID_ActivationFactory, factory); FAILED(hr) || !factory)
        return step_failed("XmlDocument activation", FAILED(hr) ? hr : E_POINTER);
    ComRef<IInspectable> instance;
    if (HRESULT hr = factory->ActivateInstance(instance.put()); FAILED(hr) || !instance)
        return step_failed("XmlDocument activation", FAILED(hr) ? hr : E_POINTER);
    ComRef<IXmlDocument> document;
    if (HRESULT hr = instance.query(IID_IXmlDocument, document); FAILED(hr))
        return step_failed("XmlDocument", hr);
    ComRef<IXmlNode> document_node;
    if (HRESULT hr = instance.query(IID_IXmlNode, document_node); FAILED(hr))
        return step_failed("XmlDocument as XmlNode", hr);
    if (auto appended = append_element(document.get(), document_node.get(), root); !appended)
        return tl::unexpected(appended.error());
    return document;
}

using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);

}

// Returns 0 when the version cannot be found out, so callers must accept 0 as "unknown".
unsigned system_major_version()
{
    // GetVersionEx answers what the manifest lets it; RtlGetVersion tells
    // the truth.
    HMODULE const ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll)
        return 0;
    auto const get_version = reinterpret_cast<RtlGetVersionFunction>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (!get_version)
        return 0;
    OSVERSIONINFOW info {};
    // RtlGetVersion uses the size to tell which structure it was given, so it must be set before
    // the call.
    info.dwOSVersionInfoSize = sizeof info;
    if (get_version(&info) != 0)
        return 0;
    return info.dwMajorVersion;
}

// Returns once the toast is handed over, without waiting for the user. If a step fails before the
// link below exists, `responded` is dropped uncalled; after that, releasing the handlers calls it
// with an error.
Result<> show_toast(DesktopNotification const& notification, ResponseHandler responded)
{
    auto document = build_document(build_toast_document(notification, system_major_version()));
    if (!document)
        return tl::unexpected(document.error());

    ComRef<IToastNotificationFactory> toast_factory;
    if (HRESULT hr = activation_factory(toast_notification_class, IID_IToastNotificationFactory, toast_factory); FAILED(hr) || !toast_factory)
        return step_failed("ToastNotification activation", FAILED(hr) ? hr : E_POINTER);
    ComRef<IToastNotification> toast;
    if (HRESULT hr = toast_factory->CreateToastNotification(document->get(), toast.put()); FAILED(hr) || !toast)
        return step_failed("ToastNotification creation", FAILED(hr) ? hr : E_POINTER);

    {
        // The handlers are the toast's from here on; ours go with this scope.
        auto link = std::make_shared<HandlerLink>(std::move(responded));
        auto activated = ComRef<ActivatedHandler>::adopt(new ActivatedHandler(link));
        auto dismissed = ComRef<DismissedHandler>::adopt(new DismissedHandler(link));
        // From here the two handlers alone hold the link, so its end marks the end of both.
        link.reset();
        // The token is not kept, as the handlers are never removed: they stay attached for as long
        // as the toast lives.
        EventRegistrationToken token {};
        if (HRESULT hr = toast->add_Activated(activated.get(), &token); FAILED(hr))
            return step_failed("ToastNotification.add_Activated", hr);
        if (HRESULT hr = toast->add_Dismissed(dismissed.get(), &token); FAILED(hr))
            return step_failed("ToastNotification.add_Dismissed", hr);
    }

    ComRef<IToastNotificationManagerStatics> manager;
    if (HRESULT hr = activation_factory(toast_notification_manager_class, IID_IToastNotificationManagerStatics, manager); FAILED(hr) || !manager)
        return step_failed("ToastNotificationManager activation", FAILED(hr) ? hr : E_POINTER);
    HString identity;
    // Without an identity of its own, as in a development build, the toast is shown under the
    // development identity.
    if (HRESULT hr = make_hstring(notification.application_user_model_id.value_or(std::string(development_user_model_id)), identity); FAILED(hr))
        return step_failed("WindowsCreateString", hr);
    ComRef<IToastNotifier> notifier;
    if (HRESULT hr = manager->CreateToastNotifierWithId(identity.get(), notifier.put()); FAILED(hr) || !notifier)
        return step_failed("ToastNotificationManager.CreateToastNotifierWithId", FAILED(hr) ? hr : E_POINTER);
    // The result is held until after the pause, so the pause takes place on failure as well.
    HRESULT const shown = notifier->Show(toast.get());
    Sleep(pause_after_show_ms);
    if (FAILED(shown))
        return step_failed("ToastNotifier.Show", shown);
    return {};
}

namespace {

// Shows on the calling thread (a worker of the pool): the show takes the
// XML, toast and notifier steps and the 10 ms pause.
class ToastNotifier final : public Notifier {
public:
    // `shown` is called after show_toast returns, so `responded` may run before it: a user can be
    // quick, and a failed show can release the handlers first.
    void show(DesktopNotification const& notification, ShownHandler shown, ResponseHandler responded) override
    {
        auto outcome = show_toast(notification, std::move(responded));
        if (shown)
            shown(std::move(outcome));
    }
};

}

std::shared_ptr<Notifier> make_toast_notifier()
{
    return std::make_shared<ToastNotifier>();
}

Result<std::filesystem::path> current_executable_path()
{
    // The length is not known beforehand, so the buffer starts at 260 characters and doubles until
    // the path fits: 520, 1040 and so on.
    std::wstring buffer(MAX_PATH, L'\0');
    while (true) {
        DWORD const length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            DWORD const error = GetLastError();
            return make_error(system_error_text(error) + " (os error " + std::to_string(error) + ")");
        }
        // A path that fits returns its length without the terminator, so it is below the buffer
        // size; a cut one returns the full size. Equality therefore means another round.
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        // Windows paths stay below 32768 characters, so growing stops there. Doubling from 260
        // passes this bound at 33280, and that size is still tried before giving up.
        if (buffer.size() >= 32768)
            return make_error(system_error_text(ERROR_INSUFFICIENT_BUFFER) + " (os error 122)");
        buffer.resize(buffer.size() * 2);
    }
}

std::unique_ptr<NotificationFeature> make_notification_feature()
{
    NotificationServices services;
    services.notifier = make_toast_notifier();
    // Handed over as a function, not as a result, so a path that cannot be read does not fail
    // here.
    services.executable_path = current_executable_path;
    return std::make_unique<NotificationFeature>(std::move(services));
}

}
