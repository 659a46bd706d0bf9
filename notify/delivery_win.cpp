#include "notify/delivery_win.hpp"

#include "base/com_object_win.hpp"
#include "base/com_win.hpp"
#include "base/hstring_win.hpp"
#include "base/wide_win.hpp"
#include "notify/feature.hpp"
#include "notify/toast.hpp"
#include "notify/toast_interfaces_win.hpp"

#include <atomic>
#include <string>
#include <utility>

namespace orvane::notify {

namespace {

using namespace orvane::winrt;
using Microsoft::WRL::ComPtr;

// How long the showing thread pauses after handing the toast over.
constexpr DWORD pause_after_show_ms = 10;

HRESULT utf8_hstring(std::string_view utf8, UniqueHString& out)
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
HRESULT activation_factory(wchar_t const* class_name, IID const& iid, ComPtr<T>& out)
{
    UniqueHString name;
    if (HRESULT hr = make_hstring(class_name, name); FAILED(hr))
        return hr;
    HRESULT hr = RoGetActivationFactory(name.get(), iid, reinterpret_cast<void**>(out.ReleaseAndGetAddressOf()));
    if (hr == CO_E_NOTINITIALIZED) {
        // The apartment stays joined: the thread belongs to the shell.
        (void)RoInitialize(RO_INIT_MULTITHREADED);
        hr = RoGetActivationFactory(name.get(), iid, reinterpret_cast<void**>(out.ReleaseAndGetAddressOf()));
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

class ActivatedHandler final : public Handler<IToastActivatedHandler, IID_ToastActivatedHandler> {
public:
    using Handler::Handler;

    HRESULT STDMETHODCALLTYPE Invoke(IToastNotification*, IInspectable* args) override
    {
        try {
            UserResponse response { UserResponse::Kind::Activated, {} };
            // Arguments that cannot be read count as none: the toast itself.
            ComPtr<IToastActivatedEventArgs> activated;
            if (SUCCEEDED(query(args, IID_IToastActivatedEventArgs, activated)) && activated) {
                UniqueHString arguments;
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
    UniqueHString tag;
    if (HRESULT hr = utf8_hstring(element.name, tag); FAILED(hr))
        return tl::unexpected(hresult_error("WindowsCreateString", hr));
    ComPtr<IXmlElement> created;
    if (HRESULT hr = document->CreateElement(tag.get(), &created); FAILED(hr) || !created)
        return tl::unexpected(hresult_error("XmlDocument.CreateElement", FAILED(hr) ? hr : E_POINTER));
    for (auto const& [name, value] : element.attributes) {
        UniqueHString attribute_name;
        UniqueHString attribute_value;
        if (HRESULT hr = utf8_hstring(name, attribute_name); FAILED(hr))
            return tl::unexpected(hresult_error("WindowsCreateString", hr));
        if (HRESULT hr = utf8_hstring(value, attribute_value); FAILED(hr))
            return tl::unexpected(hresult_error("WindowsCreateString", hr));
        if (HRESULT hr = created->SetAttribute(attribute_name.get(), attribute_value.get()); FAILED(hr))
            return tl::unexpected(hresult_error("XmlElement.SetAttribute", hr));
    }
    ComPtr<IXmlNode> node;
    if (HRESULT hr = query(created.Get(), IID_IXmlNode, node); FAILED(hr))
        return tl::unexpected(hresult_error("XmlElement as XmlNode", hr));
    if (!element.text.empty()) {
        UniqueHString data;
        if (HRESULT hr = utf8_hstring(element.text, data); FAILED(hr))
            return tl::unexpected(hresult_error("WindowsCreateString", hr));
        ComPtr<IXmlText> text;
        if (HRESULT hr = document->CreateTextNode(data.get(), &text); FAILED(hr) || !text)
            return tl::unexpected(hresult_error("XmlDocument.CreateTextNode", FAILED(hr) ? hr : E_POINTER));
        ComPtr<IXmlNode> text_node;
        if (HRESULT hr = query(text.Get(), IID_IXmlNode, text_node); FAILED(hr))
            return tl::unexpected(hresult_error("XmlText as XmlNode", hr));
        ComPtr<IXmlNode> appended;
        if (HRESULT hr = node->AppendChild(text_node.Get(), &appended); FAILED(hr))
            return tl::unexpected(hresult_error("XmlNode.AppendChild", hr));
    }
    for (auto const& child : element.children) {
        if (auto appended = append_element(document, node.Get(), child); !appended)
            return appended;
    }
    ComPtr<IXmlNode> appended;
    if (HRESULT hr = parent->AppendChild(node.Get(), &appended); FAILED(hr))
        return tl::unexpected(hresult_error("XmlNode.AppendChild", hr));
    return {};
}

Result<ComPtr<IXmlDocument>> build_document(XmlElement const& root)
{
    ComPtr<IActivationFactory> factory;
    if (HRESULT hr = activation_factory(xml_document_class, IID_ActivationFactory, factory); FAILED(hr) || !factory)
        return tl::unexpected(hresult_error("XmlDocument activation", FAILED(hr) ? hr : E_POINTER));
    ComPtr<IInspectable> instance;
    if (HRESULT hr = factory->ActivateInstance(&instance); FAILED(hr) || !instance)
        return tl::unexpected(hresult_error("XmlDocument activation", FAILED(hr) ? hr : E_POINTER));
    ComPtr<IXmlDocument> document;
    if (HRESULT hr = query(instance.Get(), IID_IXmlDocument, document); FAILED(hr))
        return tl::unexpected(hresult_error("XmlDocument", hr));
    ComPtr<IXmlNode> document_node;
    if (HRESULT hr = query(instance.Get(), IID_IXmlNode, document_node); FAILED(hr))
        return tl::unexpected(hresult_error("XmlDocument as XmlNode", hr));
    if (auto appended = append_element(document.Get(), document_node.Get(), root); !appended)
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

Result<> show_toast(DesktopNotification const& notification, ResponseHandler responded)
{
    auto document = build_document(build_toast_document(notification, system_major_version()));
    if (!document)
        return tl::unexpected(document.error());

    ComPtr<IToastNotificationFactory> toast_factory;
    if (HRESULT hr = activation_factory(toast_notification_class, IID_IToastNotificationFactory, toast_factory); FAILED(hr) || !toast_factory)
        return tl::unexpected(hresult_error("ToastNotification activation", FAILED(hr) ? hr : E_POINTER));
    ComPtr<IToastNotification> toast;
    if (HRESULT hr = toast_factory->CreateToastNotification(document->Get(), &toast); FAILED(hr) || !toast)
        return tl::unexpected(hresult_error("ToastNotification creation", FAILED(hr) ? hr : E_POINTER));

    {
        // The handlers are the toast's from here on; ours go with this scope.
        auto link = std::make_shared<HandlerLink>(std::move(responded));
        auto activated = adopt(new ActivatedHandler(link));
        auto dismissed = adopt(new DismissedHandler(link));
        link.reset();
        EventRegistrationToken token {};
        if (HRESULT hr = toast->add_Activated(activated.Get(), &token); FAILED(hr))
            return tl::unexpected(hresult_error("ToastNotification.add_Activated", hr));
        if (HRESULT hr = toast->add_Dismissed(dismissed.Get(), &token); FAILED(hr))
            return tl::unexpected(hresult_error("ToastNotification.add_Dismissed", hr));
    }

    ComPtr<IToastNotificationManagerStatics> manager;
    if (HRESULT hr = activation_factory(toast_notification_manager_class, IID_IToastNotificationManagerStatics, manager); FAILED(hr) || !manager)
        return tl::unexpected(hresult_error("ToastNotificationManager activation", FAILED(hr) ? hr : E_POINTER));
    UniqueHString identity;
    if (HRESULT hr = utf8_hstring(notification.application_user_model_id.value_or(std::string(development_user_model_id)), identity); FAILED(hr))
        return tl::unexpected(hresult_error("WindowsCreateString", hr));
    ComPtr<IToastNotifier> notifier;
    if (HRESULT hr = manager->CreateToastNotifierWithId(identity.get(), &notifier); FAILED(hr) || !notifier)
        return tl::unexpected(hresult_error("ToastNotificationManager.CreateToastNotifierWithId", FAILED(hr) ? hr : E_POINTER));
    HRESULT const shown = notifier->Show(toast.Get());
    Sleep(pause_after_show_ms);
    if (FAILED(shown))
        return tl::unexpected(hresult_error("ToastNotifier.Show", shown));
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
