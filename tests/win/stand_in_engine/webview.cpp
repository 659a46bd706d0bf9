// The controller, the web view and its settings.

#include "engine.hpp"

#include <memory>
#include <utility>

namespace stand_in {
namespace {

constexpr HRESULT invalid_state = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// A type of its own for each COM class, so that family_of is instantiated separately for each one.
// The name is that of the newest interface the table covers.
struct SettingsTag {
    static constexpr char const* name = "ICoreWebView2Settings9";
};
struct WebViewTag {
    static constexpr char const* name = "ICoreWebView2_28";
};
struct ControllerTag {
    static constexpr char const* name = "ICoreWebView2Controller4";
};

// Script completions held back by the test (hold_scripts), in order.
bool g_scripts_held = false;
// Filled by complete_script while g_scripts_held is set, and emptied in the same order by
// hold_script_completions(false).
std::vector<std::function<void()>> g_held_scripts;

// AddScriptToExecuteOnDocumentCreated sends its completions through here. ExecuteScript calls post
// directly, so holding does not delay its results.
void complete_script(std::function<void()> completion)
{
    if (g_scripts_held)
        g_held_scripts.push_back(std::move(completion));
    else
        post(std::move(completion));
}

// Table entries get a bare interface pointer as self. These helpers turn it back into the object
// whose state the entry works on, so each belongs only in the table of its own class.
Settings& settings_of(void const* self) { return ComObject::from<Settings>(self); }
WebView& web(void const* self) { return ComObject::from<WebView>(self); }
Controller& controller_of(void const* self) { return ComObject::from<Controller>(self); }

// Returns from the enclosing function, so it fits only where an HRESULT is returned. It has to
// stand before the first access to shared state, since that state has no lock here.
#define STAND_IN_CHECK(method)          \
    if (!on_engine_thread())            \
        return wrong_thread(method);

// Expects the table under the name t. NAME is both the method suffix and, as a string, the key in
// m_values, so a setting added here also needs a default in the Settings constructor; without one
// the getter would find null instead of a bool. The setter stores value != FALSE, so a BOOL of 5
// reads back as 1.
#define STAND_IN_BOOL_SETTING(NAME)                                              \
    t.get_##NAME = [](auto* self, BOOL* value) -> HRESULT {                      \
        if (!value)                                                              \
            return E_POINTER;                                                    \
        *value = settings_of(self).m_values[#NAME].template get<bool>();         \
        return S_OK;                                                             \
    };                                                                           \
    t.put_##NAME = [](auto* self, BOOL value) -> HRESULT {                       \
        STAND_IN_CHECK("Settings.put_" #NAME)                                    \
        settings_of(self).m_values[#NAME] = value != FALSE;                      \
        record_call("Settings.put_" #NAME, {{"value", value != FALSE}});         \
        return S_OK;                                                             \
    };

// Slots that are not assigned here stay as family_of left them.
void setup_settings(ICoreWebView2Settings9Vtbl& t)
{
    STAND_IN_BOOL_SETTING(IsScriptEnabled)
    STAND_IN_BOOL_SETTING(IsWebMessageEnabled)
    STAND_IN_BOOL_SETTING(AreDefaultScriptDialogsEnabled)
    STAND_IN_BOOL_SETTING(IsStatusBarEnabled)
    STAND_IN_BOOL_SETTING(AreDevToolsEnabled)
    STAND_IN_BOOL_SETTING(AreDefaultContextMenusEnabled)
    STAND_IN_BOOL_SETTING(AreHostObjectsAllowed)
    STAND_IN_BOOL_SETTING(IsZoomControlEnabled)
    STAND_IN_BOOL_SETTING(IsBuiltInErrorPageEnabled)
    STAND_IN_BOOL_SETTING(AreBrowserAcceleratorKeysEnabled)
    STAND_IN_BOOL_SETTING(IsPasswordAutosaveEnabled)
    STAND_IN_BOOL_SETTING(IsGeneralAutofillEnabled)
    STAND_IN_BOOL_SETTING(IsPinchZoomEnabled)
    STAND_IN_BOOL_SETTING(IsSwipeNavigationEnabled)
    STAND_IN_BOOL_SETTING(IsReputationCheckingRequired)
    STAND_IN_BOOL_SETTING(IsNonClientRegionSupportEnabled)
    t.get_UserAgent = [](auto* self, LPWSTR* value) -> HRESULT {
        if (!value)
            return E_POINTER;
        *value = co_string(utf16(settings_of(self).m_values["UserAgent"].template get<std::string>()));
        return S_OK;
    };
    // The record gets the raw pointer through text_json, so a null argument shows up as a JSON
    // null even though the stored value is always a string.
    t.put_UserAgent = [](auto* self, LPCWSTR value) -> HRESULT {
        STAND_IN_CHECK("Settings.put_UserAgent")
        settings_of(self).m_values["UserAgent"] = utf8(value ? value : L"");
        record_call("Settings.put_UserAgent", {{"value", text_json(value)}});
        return S_OK;
    };
}

// One table can serve all nine identifiers because each settings interface extends the one before
// it: the slots of version 9 begin with those of version 8, and so on down to the first.
Family& settings_family()
{
    return family_of<SettingsTag, ICoreWebView2Settings9Vtbl>(
        {IID_ICoreWebView2Settings, IID_ICoreWebView2Settings2, IID_ICoreWebView2Settings3, IID_ICoreWebView2Settings4,
         IID_ICoreWebView2Settings5, IID_ICoreWebView2Settings6, IID_ICoreWebView2Settings7, IID_ICoreWebView2Settings8,
         IID_ICoreWebView2Settings9},
        setup_settings);
}

// The string made from NAME is the key under which Events files the handler, so whoever raises the
// event must ask for exactly this spelling. There is no closed check: adding or removing a handler
// still works after close, and the thread check is made inside Events.
#define STAND_IN_WEBVIEW_EVENT(NAME)                                                         \
    t.add_##NAME = [](auto* self, auto* handler, EventRegistrationToken* token) -> HRESULT { \
        return web(self).events().add(#NAME, handler, token);                                \
    };                                                                                       \
    t.remove_##NAME = [](auto* self, EventRegistrationToken token) -> HRESULT {              \
        return web(self).events().remove(#NAME, token);                                      \
    };

// Calls on a closed web view fail as the engine's do.
#define STAND_IN_LIVE(method)                 \
    STAND_IN_CHECK(method)                    \
    if (web(self).closed()) {                 \
        record_call(method, {{"closed", true}}); \
        return invalid_state;                 \
    }

// Serves both the plain method and the one with source kinds; method is the name written to the
// record. Equal filters are not merged, so one added twice must also be removed twice. A null
// address is refused before anything is stored or recorded.
HRESULT add_filter(WebView& webview, LPCWSTR uri, int context, int kinds, char const* method)
{
    if (!uri)
        return E_INVALIDARG;
    webview.m_filters.push_back({uri, context, kinds});
    record_call(method, {{"uri", text_json(uri)}, {"context", context}, {"source_kinds", kinds}});
    return S_OK;
}

HRESULT remove_filter(WebView& webview, LPCWSTR uri, int context, int kinds, char const* method)
{
    record_call(method, {{"uri", text_json(uri)}, {"context", context}, {"source_kinds", kinds}});
    auto& filters = webview.m_filters;
    for (auto it = filters.begin(); it != filters.end(); ++it) {
        // The null test comes first because a string must not be compared with a null pointer.
        if (uri && it->uri == uri && it->context == context && it->source_kinds == kinds) {
            // Only the first equal filter goes, and the function returns at once because erase
            // invalidates the iterator.
            filters.erase(it);
            return S_OK;
        }
    }
    return E_INVALIDARG;
}

// None of these entries loads a page or runs a script. They log what the shell asked for, and a
// test then plays the engine's part by raising events through WebView::fire.
void setup_webview(ICoreWebView2_28Vtbl& t)
{
    t.get_Settings = [](auto* self, ICoreWebView2Settings** settings) -> HRESULT {
        STAND_IN_LIVE("WebView.get_Settings")
        if (!settings)
            return E_POINTER;
        *settings = web(self).settings().template share<ICoreWebView2Settings>();
        return S_OK;
    };
    // Navigate leaves m_source alone. The commit command in WebView::fire sets it, so a test
    // decides when the address a shell sees changes.
    t.get_Source = [](auto* self, LPWSTR* uri) -> HRESULT {
        STAND_IN_LIVE("WebView.get_Source")
        if (!uri)
            return E_POINTER;
        *uri = co_string(web(self).m_source);
        return S_OK;
    };
    // Recorded before the null check, so a test also sees a refused call, with a JSON null as its
    // address. The same order holds for NavigateToString and the two message methods.
    t.Navigate = [](auto* self, LPCWSTR uri) -> HRESULT {
        STAND_IN_LIVE("Navigate")
        record_call("Navigate", {{"uri", text_json(uri)}});
        return uri ? S_OK : E_INVALIDARG;
    };
    t.NavigateToString = [](auto* self, LPCWSTR html) -> HRESULT {
        STAND_IN_LIVE("NavigateToString")
        record_call("NavigateToString", {{"html", text_json(html)}});
        return html ? S_OK : E_INVALIDARG;
    };
    t.Reload = [](auto* self) -> HRESULT {
        STAND_IN_LIVE("Reload")
        record_call("Reload");
        return S_OK;
    };
    t.Stop = [](auto* self) -> HRESULT {
        STAND_IN_LIVE("Stop")
        record_call("Stop");
        return S_OK;
    };
    t.AddScriptToExecuteOnDocumentCreated = [](auto* self, LPCWSTR script, auto* handler) -> HRESULT {
        STAND_IN_LIVE("AddScriptToExecuteOnDocumentCreated")
        if (!script)
            return E_INVALIDARG;
        auto& scripts = web(self).m_scripts;
        scripts.push_back(script);
        // The recorded index counts from zero while the id given to the handler is the new size,
        // so the first script has index 0 and id "1".
        record_call("AddScriptToExecuteOnDocumentCreated", {{"index", scripts.size() - 1}, {"script", text_json(script)}});
        // The configured mode picks the outcome: "fail" completes with E_FAIL and a null id,
        // "never" leaves the handler uncalled although the method returns S_OK, and other values
        // complete normally.
        std::string const mode = engine().config.value("add_script", "ok");
        if (handler && mode != "never") {
            // The id is worked out now and captured by value, because more scripts may have been
            // added by the time a held completion runs.
            complete_script([handler = Ref(handler), id = std::to_wstring(scripts.size()), fail = mode == "fail"] {
                // Mirrors the table of a COM callback: three slots for IUnknown, then Invoke as
                // the fourth. The number and order of these fields decide which function is
                // called, so they must not change.
                struct Vtbl {
                    void* q;
                    void* a;
                    void* r;
                    HRESULT(STDMETHODCALLTYPE* invoke)(void*, HRESULT, LPCWSTR);
                };
                // A COM object starts with a pointer to its table. The cast therefore reads one
                // pointer to reach the table, and the object itself is passed as the explicit
                // first argument.
                auto* h = handler.get<IUnknown>();
                (*reinterpret_cast<Vtbl const* const*>(h))->invoke(h, fail ? E_FAIL : S_OK, fail ? nullptr : id.c_str());
            });
        }
        return S_OK;
    };
    // The script text is only recorded. A successful completion delivers the JSON text null as the
    // result, whatever the script says.
    t.ExecuteScript = [](auto* self, LPCWSTR script, auto* handler) -> HRESULT {
        STAND_IN_LIVE("ExecuteScript")
        record_call("ExecuteScript", {{"script", text_json(script)}});
        if (!script)
            return E_INVALIDARG;
        // Has its own key, so a test can make script runs fail or stay silent while add_script
        // keeps working, and the other way round.
        std::string const mode = engine().config.value("execute_script", "ok");
        if (handler && mode != "never") {
            // One reference, however often the work is copied on its way.
            post([handler = std::make_shared<Ref>(handler), fail = mode == "fail"] {
                struct Vtbl {
                    void* q;
                    void* a;
                    void* r;
                    HRESULT(STDMETHODCALLTYPE* invoke)(void*, HRESULT, LPCWSTR);
                };
                auto* h = handler->template get<IUnknown>();
                (*reinterpret_cast<Vtbl const* const*>(h))->invoke(h, fail ? E_FAIL : S_OK, fail ? nullptr : L"null");
                // Comes after Invoke has returned, so the handler stays referenced while its own
                // code runs.
                let_go_of_completion(*handler);
            });
        }
        return S_OK;
    };
    t.PostWebMessageAsJson = [](auto* self, LPCWSTR json) -> HRESULT {
        STAND_IN_LIVE("PostWebMessageAsJson")
        record_call("PostWebMessageAsJson", {{"json", text_json(json)}});
        return json ? S_OK : E_INVALIDARG;
    };
    t.PostWebMessageAsString = [](auto* self, LPCWSTR text) -> HRESULT {
        STAND_IN_LIVE("PostWebMessageAsString")
        record_call("PostWebMessageAsString", {{"text", text_json(text)}});
        return text ? S_OK : E_INVALIDARG;
    };
    // Answers with the id of the process this code runs in. There is no guard, so it works from
    // another thread and after close too.
    t.get_BrowserProcessId = [](auto*, UINT32* pid) -> HRESULT {
        if (!pid)
            return E_POINTER;
        *pid = GetCurrentProcessId();
        return S_OK;
    };
    t.get_DocumentTitle = [](auto*, LPWSTR* title) -> HRESULT {
        if (!title)
            return E_POINTER;
        *title = co_string(L"");
        return S_OK;
    };
    t.get_Environment = [](auto* self, ICoreWebView2Environment** environment) -> HRESULT {
        STAND_IN_LIVE("WebView.get_Environment")
        if (!environment)
            return E_POINTER;
        *environment = web(self).environment().template share<ICoreWebView2Environment>();
        return S_OK;
    };
    // The form without source kinds stands for DOCUMENT. As remove_filter compares kinds for
    // equality, a filter added here can also be removed through the longer method when it is given
    // DOCUMENT.
    t.AddWebResourceRequestedFilter = [](auto* self, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) -> HRESULT {
        STAND_IN_LIVE("AddWebResourceRequestedFilter")
        return add_filter(web(self), uri, context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT,
                          "AddWebResourceRequestedFilter");
    };
    t.RemoveWebResourceRequestedFilter = [](auto* self, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) -> HRESULT {
        STAND_IN_LIVE("RemoveWebResourceRequestedFilter")
        return remove_filter(web(self), uri, context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT,
                             "RemoveWebResourceRequestedFilter");
    };
    t.AddWebResourceRequestedFilterWithRequestSourceKinds =
        [](auto* self, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
           COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) -> HRESULT {
        STAND_IN_LIVE("AddWebResourceRequestedFilterWithRequestSourceKinds")
        return add_filter(web(self), uri, context, kinds, "AddWebResourceRequestedFilterWithRequestSourceKinds");
    };
    t.RemoveWebResourceRequestedFilterWithRequestSourceKinds =
        [](auto* self, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
           COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) -> HRESULT {
        STAND_IN_LIVE("RemoveWebResourceRequestedFilterWithRequestSourceKinds")
        return remove_filter(web(self), uri, context, kinds, "RemoveWebResourceRequestedFilterWithRequestSourceKinds");
    };
    // Each line fills an add and a remove slot. The names must be those of the interface methods,
    // because the macro pastes them onto add_ and remove_.
    STAND_IN_WEBVIEW_EVENT(NavigationStarting)
    STAND_IN_WEBVIEW_EVENT(ContentLoading)
    STAND_IN_WEBVIEW_EVENT(SourceChanged)
    STAND_IN_WEBVIEW_EVENT(HistoryChanged)
    STAND_IN_WEBVIEW_EVENT(NavigationCompleted)
    STAND_IN_WEBVIEW_EVENT(FrameNavigationStarting)
    STAND_IN_WEBVIEW_EVENT(FrameNavigationCompleted)
    STAND_IN_WEBVIEW_EVENT(ScriptDialogOpening)
    STAND_IN_WEBVIEW_EVENT(PermissionRequested)
    STAND_IN_WEBVIEW_EVENT(ProcessFailed)
    STAND_IN_WEBVIEW_EVENT(WebMessageReceived)
    STAND_IN_WEBVIEW_EVENT(NewWindowRequested)
    STAND_IN_WEBVIEW_EVENT(DocumentTitleChanged)
    STAND_IN_WEBVIEW_EVENT(ContainsFullScreenElementChanged)
    STAND_IN_WEBVIEW_EVENT(WebResourceRequested)
    STAND_IN_WEBVIEW_EVENT(WindowCloseRequested)
    STAND_IN_WEBVIEW_EVENT(WebResourceResponseReceived)
    STAND_IN_WEBVIEW_EVENT(DOMContentLoaded)
    STAND_IN_WEBVIEW_EVENT(FrameCreated)
    STAND_IN_WEBVIEW_EVENT(DownloadStarting)
    STAND_IN_WEBVIEW_EVENT(ContextMenuRequested)
    STAND_IN_WEBVIEW_EVENT(LaunchingExternalUriScheme)
    STAND_IN_WEBVIEW_EVENT(BasicAuthenticationRequested)
    STAND_IN_WEBVIEW_EVENT(ServerCertificateErrorDetected)
    STAND_IN_WEBVIEW_EVENT(NotificationReceived)
    STAND_IN_WEBVIEW_EVENT(StatusBarTextChanged)
}

// As with the settings, each version extends the one before, so the table of version 28 answers
// for all of them. A newer version needs its identifier here as well as the wider table type.
Family& webview_family()
{
    return family_of<WebViewTag, ICoreWebView2_28Vtbl>(
        {IID_ICoreWebView2,    IID_ICoreWebView2_2,  IID_ICoreWebView2_3,  IID_ICoreWebView2_4,  IID_ICoreWebView2_5,
         IID_ICoreWebView2_6,  IID_ICoreWebView2_7,  IID_ICoreWebView2_8,  IID_ICoreWebView2_9,  IID_ICoreWebView2_10,
         IID_ICoreWebView2_11, IID_ICoreWebView2_12, IID_ICoreWebView2_13, IID_ICoreWebView2_14, IID_ICoreWebView2_15,
         IID_ICoreWebView2_16, IID_ICoreWebView2_17, IID_ICoreWebView2_18, IID_ICoreWebView2_19, IID_ICoreWebView2_20,
         IID_ICoreWebView2_21, IID_ICoreWebView2_22, IID_ICoreWebView2_23, IID_ICoreWebView2_24, IID_ICoreWebView2_25,
         IID_ICoreWebView2_26, IID_ICoreWebView2_27, IID_ICoreWebView2_28},
        setup_webview);
}

// The controller has an Events of its own. Tokens are counted per object, so a controller token
// and a web view token can have the same value without meaning the same handler.
#define STAND_IN_CONTROLLER_EVENT(NAME)                                                      \
    t.add_##NAME = [](auto* self, auto* handler, EventRegistrationToken* token) -> HRESULT { \
        return controller_of(self).events().add(#NAME, handler, token);                      \
    };                                                                                       \
    t.remove_##NAME = [](auto* self, EventRegistrationToken token) -> HRESULT {              \
        return controller_of(self).events().remove(#NAME, token);                            \
    };

// The controller's counterpart to STAND_IN_LIVE. A refused call is recorded under its own name
// with closed set, which also makes visible the getters that leave no record on an open
// controller.
#define STAND_IN_OPEN(method)                         \
    STAND_IN_CHECK(method)                            \
    if (controller_of(self).closed()) {               \
        record_call(method, {{"closed", true}});      \
        return invalid_state;                         \
    }

// Visibility, bounds, parent and external drop are kept so that a shell can read them back. Zoom
// and background colour only go into the record.
void setup_controller(ICoreWebView2Controller4Vtbl& t)
{
    t.get_IsVisible = [](auto* self, BOOL* visible) -> HRESULT {
        STAND_IN_OPEN("Controller.get_IsVisible")
        if (!visible)
            return E_POINTER;
        *visible = controller_of(self).m_visible;
        return S_OK;
    };
    t.put_IsVisible = [](auto* self, BOOL visible) -> HRESULT {
        STAND_IN_OPEN("Controller.put_IsVisible")
        controller_of(self).m_visible = visible;
        record_call("Controller.put_IsVisible", {{"value", visible != FALSE}});
        return S_OK;
    };
    t.get_Bounds = [](auto* self, RECT* bounds) -> HRESULT {
        STAND_IN_OPEN("Controller.get_Bounds")
        if (!bounds)
            return E_POINTER;
        *bounds = controller_of(self).m_bounds;
        return S_OK;
    };
    // Replaces the rectangle the constructor took from the parent. Edges are recorded rather than
    // sizes, so left 10 and right 110 mean a width of 100.
    t.put_Bounds = [](auto* self, RECT bounds) -> HRESULT {
        STAND_IN_OPEN("Controller.put_Bounds")
        controller_of(self).m_bounds = bounds;
        record_call("Controller.put_Bounds",
                    {{"left", bounds.left}, {"top", bounds.top}, {"right", bounds.right}, {"bottom", bounds.bottom}});
        return S_OK;
    };
    t.put_ZoomFactor = [](auto* self, double zoom) -> HRESULT {
        STAND_IN_OPEN("Controller.put_ZoomFactor")
        record_call("Controller.put_ZoomFactor", {{"value", zoom}});
        return S_OK;
    };
    t.MoveFocus = [](auto* self, COREWEBVIEW2_MOVE_FOCUS_REASON reason) -> HRESULT {
        STAND_IN_OPEN("Controller.MoveFocus")
        record_call("Controller.MoveFocus", {{"reason", reason}});
        return S_OK;
    };
    t.get_ParentWindow = [](auto* self, HWND* parent) -> HRESULT {
        STAND_IN_OPEN("Controller.get_ParentWindow")
        if (!parent)
            return E_POINTER;
        *parent = controller_of(self).m_parent;
        return S_OK;
    };
    // The record carries no value for the window. The stored bounds stay as they were and are not
    // measured again for the new parent.
    t.put_ParentWindow = [](auto* self, HWND parent) -> HRESULT {
        STAND_IN_OPEN("Controller.put_ParentWindow")
        controller_of(self).m_parent = parent;
        record_call("Controller.put_ParentWindow");
        return S_OK;
    };
    // Leaves a record only when the controller is closed; on an open one it does nothing but
    // succeed.
    t.NotifyParentWindowPositionChanged = [](auto* self) -> HRESULT {
        STAND_IN_OPEN("Controller.NotifyParentWindowPositionChanged")
        return S_OK;
    };
    // Checks only the thread, not STAND_IN_OPEN, because a second Close has to succeed. The
    // "again" value must be read before close() runs, as that sets the flag it reports.
    t.Close = [](auto* self) -> HRESULT {
        STAND_IN_CHECK("Controller.Close")
        record_call("Controller.Close", {{"again", controller_of(self).closed()}});
        controller_of(self).close();
        return S_OK;
    };
    t.get_CoreWebView2 = [](auto* self, ICoreWebView2** webview) -> HRESULT {
        STAND_IN_OPEN("Controller.get_CoreWebView2")
        if (!webview)
            return E_POINTER;
        *webview = controller_of(self).webview().template share<ICoreWebView2>();
        return S_OK;
    };
    t.put_DefaultBackgroundColor = [](auto* self, COREWEBVIEW2_COLOR color) -> HRESULT {
        STAND_IN_OPEN("Controller.put_DefaultBackgroundColor")
        record_call("Controller.put_DefaultBackgroundColor", {{"a", color.A}, {"r", color.R}, {"g", color.G}, {"b", color.B}});
        return S_OK;
    };
    t.get_AllowExternalDrop = [](auto* self, BOOL* allow) -> HRESULT {
        STAND_IN_OPEN("Controller.get_AllowExternalDrop")
        if (!allow)
            return E_POINTER;
        *allow = controller_of(self).m_allow_external_drop;
        return S_OK;
    };
    t.put_AllowExternalDrop = [](auto* self, BOOL allow) -> HRESULT {
        STAND_IN_OPEN("Controller.put_AllowExternalDrop")
        controller_of(self).m_allow_external_drop = allow;
        record_call("Controller.put_AllowExternalDrop", {{"value", allow != FALSE}});
        return S_OK;
    };
    STAND_IN_CONTROLLER_EVENT(ZoomFactorChanged)
    STAND_IN_CONTROLLER_EVENT(MoveFocusRequested)
    STAND_IN_CONTROLLER_EVENT(GotFocus)
    STAND_IN_CONTROLLER_EVENT(LostFocus)
    STAND_IN_CONTROLLER_EVENT(AcceleratorKeyPressed)
    STAND_IN_CONTROLLER_EVENT(RasterizationScaleChanged)
}

// The table of version 4 begins with the slots of the three older versions, so all four
// identifiers can share it.
Family& controller_family()
{
    return family_of<ControllerTag, ICoreWebView2Controller4Vtbl>(
        {IID_ICoreWebView2Controller, IID_ICoreWebView2Controller2, IID_ICoreWebView2Controller3,
         IID_ICoreWebView2Controller4},
        setup_controller);
}

// A filter's address pattern: "*" stands for any run of characters.
bool wildcard_match(std::wstring_view pattern, std::wstring_view text)
{
    // Remembers only the latest star and the place in the text to resume from. For "a*c" and
    // "abcc", a matches, b makes the star take one character, the first c matches but leaves text
    // over, so the star takes that c as well and the last c ends the match.
    std::size_t p = 0, t = 0, star = std::wstring_view::npos, resume = 0;
    while (t < text.size()) {
        // Tested before the literal comparison, since a star in the text would otherwise use up
        // the pattern's star as an ordinary character.
        if (p < pattern.size() && pattern[p] == L'*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::wstring_view::npos) {
            // Lets the latest star take one more character and tries the rest of the pattern
            // again. Earlier stars need no second try, because the latest one can take up whatever
            // they would have taken.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Text is used up here, and remaining stars match an empty run: "a*" matches "a". A literal
    // still left in the pattern means no match, so "ab" does not match "a".
    while (p < pattern.size() && pattern[p] == L'*')
        ++p;
    return p == pattern.size();
}

} // namespace

void hold_script_completions(bool hold)
{
    g_scripts_held = hold;
    if (hold)
        return;
    // The queue is emptied by the exchange before the loop starts, so the loop runs over a vector
    // nothing else can change. The flag is already cleared, so completions arriving meanwhile go
    // straight to post.
    for (auto& completion : std::exchange(g_held_scripts, {}))
        post(std::move(completion));
}

HRESULT Events::add(char const* event, void* handler, EventRegistrationToken* token)
{
    if (!on_engine_thread())
        return wrong_thread((std::string("add_") + event).c_str());
    if (!handler || !token)
        return E_POINTER;
    // One counter serves all events of this object, so no two handlers in it share a token.
    token->value = m_next++;
    m_entries.push_back({event, token->value, Ref(handler)});
    record({{"ev", "add_handler"}, {"event", event}});
    return S_OK;
}

// Name and token must both match, so a token from one event passed to another event's remove
// method takes nothing away. The removal is recorded before the search, whether or not an entry is
// found.
HRESULT Events::remove(char const* event, EventRegistrationToken token)
{
    if (!on_engine_thread())
        return wrong_thread((std::string("remove_") + event).c_str());
    record({{"ev", "remove_handler"}, {"event", event}});
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->event == event && it->token == token.value) {
            m_entries.erase(it);
            return S_OK;
        }
    }
    return S_OK; // removing an unknown token is not an error for the engine
}

// Hands out a list of its own, in the order of registration, so the caller can go through it while
// a handler adds or removes entries, which would invalidate iterators into m_entries.
std::vector<Ref> Events::handlers(std::string const& event) const
{
    std::vector<Ref> out;
    for (auto const& entry : m_entries) {
        if (entry.event == event)
            out.push_back(entry.handler);
    }
    return out;
}

// The fallback 0 starts the count for a name not yet seen, so two handlers for one event give 2.
// An event without handlers is absent rather than listed with 0.
Json Events::counts() const
{
    Json out = Json::object();
    for (auto const& entry : m_entries)
        out[entry.event] = out.value(entry.event, 0) + 1;
    return out;
}

// Must give a value to each key that the getters in setup_settings read, as they have no fallback
// of their own.
Settings::Settings()
    : ComObject(settings_family())
{
    for (char const* name : {"IsScriptEnabled", "IsWebMessageEnabled", "AreDefaultScriptDialogsEnabled",
                             "IsStatusBarEnabled", "AreDevToolsEnabled", "AreDefaultContextMenusEnabled",
                             "AreHostObjectsAllowed", "IsZoomControlEnabled", "IsBuiltInErrorPageEnabled",
                             "AreBrowserAcceleratorKeysEnabled", "IsGeneralAutofillEnabled", "IsPinchZoomEnabled",
                             "IsSwipeNavigationEnabled", "IsReputationCheckingRequired"})
        m_values[name] = true;
    // These two switches start off, as they do in WebView2 itself; the other switches start on.
    m_values["IsPasswordAutosaveEnabled"] = false;
    m_values["IsNonClientRegionSupportEnabled"] = false;
    m_values["UserAgent"] = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                            "Chrome/120.0.0.0 Safari/537.36 Edg/120.0.0.0";
}

// The IUnknown reference keeps the environment alive for as long as the web view exists, which the
// plain reference m_environment relies on.
WebView::WebView(Environment& environment, Controller&)
    : ComObject(webview_family())
    , m_environment(environment)
    , m_environment_ref(environment.as<IUnknown>())
    , m_settings(new Settings)
{
}

// Gives up the web view's own reference instead of deleting, because a shell may still hold the
// settings pointer it got from get_Settings.
WebView::~WebView() { m_settings->release(); }

// Handlers often hold a pointer back to the web view, so dropping them here breaks such cycles.
// The object itself lives on until its last reference is gone, and guarded calls fail until then.
void WebView::close()
{
    m_closed = true;
    m_events.clear();
}

// One fitting filter is enough. Source kinds are a bit mask, so a filter with kinds 5 fits a
// request of kind 4 (5 & 4 is 4) but not one of kind 2 (5 & 2 is 0). The pattern has to cover the
// whole address, not just a part of it.
bool WebView::filtered(std::wstring const& uri, int context, int source_kind) const
{
    for (auto const& filter : m_filters) {
        bool const context_matches =
            filter.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter.context == context;
        if (context_matches && (filter.source_kinds & source_kind) && wildcard_match(filter.uri, uri))
            return true;
    }
    return false;
}

// Each command answers with JSON for the test, and an unknown name yields an error object rather
// than an exception.
Json WebView::fire(std::string const& event, Json const& command)
{
    if (event == "navigation_starting")
        return fire_navigation_starting(*this, command);
    if (event == "new_window")
        return fire_new_window_requested(*this, command);
    if (event == "web_resource")
        return fire_web_resource_requested(*this, command);
    if (event == "web_message")
        return fire_web_message_received(*this, command);
    if (event == "navigation_completed")
        return fire_navigation_completed(*this, command);
    if (event == "process_failed")
        return fire_process_failed(*this, command);
    if (event == "download_starting")
        return fire_download_starting(*this, command);
    if (event == "download_state")
        return move_download(command);
    if (event == "load")
        return fire_load(*this, command);
    // The command has its own spelling; the name passed on must be the one registered in
    // setup_webview, or no handler would be found.
    if (event == "document_title_changed")
        return fire_simple(*this, "DocumentTitleChanged");
    // Changes what get_Source reports without raising an event. A null address has no value in
    // wide_from_json, so value_or supplies a string.
    if (event == "commit") {
        m_source = wide_from_json(command.value("uri", Json(""))).value_or(L"");
        return Json::object();
    }
    // The scripts go through utf8, so unpaired surrogates in them come back as U+FFFD.
    if (event == "scripts") {
        Json out = Json::array();
        for (auto const& script : m_scripts)
            out.push_back(utf8(script));
        return {{"scripts", out}};
    }
    return {{"error", "unknown command"}};
}

Controller::Controller(Environment& environment, HWND parent)
    : ComObject(controller_family())
    , m_parent(parent)
    , m_webview(new WebView(environment, *this))
{
    // The bounds start as the parent's client area and hold until put_Bounds. Without a parent
    // they keep their initial value.
    if (parent)
        GetClientRect(parent, &m_bounds);
}

// Releases instead of deleting, since a shell may hold the web view from get_CoreWebView2 longer
// than the controller.
Controller::~Controller() { m_webview->release(); }

// The flag is set first: dropping a handler can run shell code that calls back in, and such a call
// must already meet the closed check. Close calls this each time, so it has to bear repetition.
void Controller::close()
{
    m_closed = true;
    m_events.clear();
    m_webview->close();
}

} // namespace stand_in
