// The stand-in engine's entry: the export the WebView2 loader calls, the
// environment and controller, and the test's commands.

#include "engine.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace stand_in {
namespace {

constexpr UINT work_message = WM_APP + 1;
constexpr wchar_t window_class[] = L"StandInEngineWork";

Ref g_controller; // the engine's own reference until the shell closes it

// Binary layout shared by the completion handler interfaces: the three IUnknown entries, then
// Invoke with a result code and a value. It lets one function call handlers of different interface
// types.
struct CompletionVtbl {
    void* query_interface;
    void* add_ref;
    void* release;
    HRESULT(STDMETHODCALLTYPE* invoke)(void* self, HRESULT result, void const* value);
};

// The handler must not be empty, since its vtable is read without a check. The value is untyped
// because each kind of completion passes its own type.
HRESULT complete(Ref const& handler, HRESULT result, void const* value)
{
    auto* self = handler.get<IUnknown>();
    auto const* table = *reinterpret_cast<CompletionVtbl const* const*>(self);
    return table->invoke(self, result, value);
}

LRESULT CALLBACK work_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message != work_message)
        return DefWindowProcW(window, message, wparam, lparam);
    // lparam is the heap-allocated function that post() sent. Taking ownership before the call
    // means it is freed once the work has run.
    std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lparam));
    (*work)();
    return 0;
}

// Looks the module up by the address of a function inside it, because a null module name would
// give the host program instead of this DLL. The reference count is left unchanged, so the handle
// must not be freed.
HMODULE this_module()
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&work_window_proc), &module);
    return module;
}

// The loader unloads the runtime DLL as soon as the export returns; the
// objects handed out live in it, so it stays for the life of the process.
void pin_module()
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&work_window_proc), &module);
}

bool create_work_window()
{
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = work_window_proc;
    cls.hInstance = this_module();
    cls.lpszClassName = window_class;
    RegisterClassExW(&cls); // a second environment finds it registered
    // A message-only window is never shown, but it belongs to the creating thread. Work posted to
    // it therefore runs there, whenever that thread pumps messages.
    engine().window = CreateWindowExW(0, window_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, cls.hInstance, nullptr);
    return engine().window != nullptr;
}

// A missing or non-string key reads as "ok", so the empty config of a run without a channel takes
// the normal path at each place that asks.
std::string behaviour(char const* key)
{
    auto const& config = engine().config;
    if (!config.contains(key) || !config[key].is_string())
        return "ok";
    return config[key].get<std::string>();
}

// Reads 64 bits and then narrows, so a test may write the code signed or unsigned: 2147500037 and
// -2147467259 both become 0x80004005, which is E_FAIL.
HRESULT failure_code(char const* key)
{
    auto const& config = engine().config;
    if (!config.contains(key) || !config[key].is_number())
        return E_FAIL;
    return static_cast<HRESULT>(config[key].get<std::int64_t>());
}

// Returns null both when the options object lacks the interface and when the getter fails, so one
// unsupported option does not stop the others from being described.
Json read_string_option(IUnknown* options, REFIID iid, auto getter)
{
    void* face = nullptr;
    if (FAILED(options->lpVtbl->QueryInterface(options, iid, &face)) || !face)
        return nullptr;
    LPWSTR value = nullptr;
    HRESULT const hr = getter(face, &value);
    Json result = SUCCEEDED(hr) ? text_json(value) : Json(nullptr);
    // The getter allocates the text for its caller. CoTaskMemFree accepts null, so the failed case
    // needs no branch of its own.
    CoTaskMemFree(value);
    static_cast<IUnknown*>(face)->lpVtbl->Release(static_cast<IUnknown*>(face));
    return result;
}

Json read_bool_option(IUnknown* options, REFIID iid, auto getter)
{
    void* face = nullptr;
    if (FAILED(options->lpVtbl->QueryInterface(options, iid, &face)) || !face)
        return nullptr;
    BOOL value = FALSE;
    HRESULT const hr = getter(face, &value);
    static_cast<IUnknown*>(face)->lpVtbl->Release(static_cast<IUnknown*>(face));
    return SUCCEEDED(hr) ? Json(value != FALSE) : Json(nullptr);
}

// Each newer options interface is queried separately, so an older options object still gives a
// full description with null for what it lacks. Only custom_scheme_registrations is left out
// entirely when it cannot be read.
Json describe_options(IUnknown* options)
{
    if (!options)
        return nullptr;
    using O1 = ICoreWebView2EnvironmentOptions;
    Json out = Json::object();
    out["additional_browser_arguments"] =
        read_string_option(options, IID_ICoreWebView2EnvironmentOptions, [](void* o, LPWSTR* v) {
            return static_cast<O1*>(o)->lpVtbl->get_AdditionalBrowserArguments(static_cast<O1*>(o), v);
        });
    out["language"] = read_string_option(options, IID_ICoreWebView2EnvironmentOptions, [](void* o, LPWSTR* v) {
        return static_cast<O1*>(o)->lpVtbl->get_Language(static_cast<O1*>(o), v);
    });
    out["target_compatible_browser_version"] =
        read_string_option(options, IID_ICoreWebView2EnvironmentOptions, [](void* o, LPWSTR* v) {
            return static_cast<O1*>(o)->lpVtbl->get_TargetCompatibleBrowserVersion(static_cast<O1*>(o), v);
        });
    out["allow_single_sign_on"] = read_bool_option(options, IID_ICoreWebView2EnvironmentOptions, [](void* o, BOOL* v) {
        return static_cast<O1*>(o)->lpVtbl->get_AllowSingleSignOnUsingOSPrimaryAccount(static_cast<O1*>(o), v);
    });
    using O2 = ICoreWebView2EnvironmentOptions2;
    out["exclusive_user_data_folder_access"] =
        read_bool_option(options, IID_ICoreWebView2EnvironmentOptions2, [](void* o, BOOL* v) {
            return static_cast<O2*>(o)->lpVtbl->get_ExclusiveUserDataFolderAccess(static_cast<O2*>(o), v);
        });
    using O5 = ICoreWebView2EnvironmentOptions5;
    out["enable_tracking_prevention"] =
        read_bool_option(options, IID_ICoreWebView2EnvironmentOptions5, [](void* o, BOOL* v) {
            return static_cast<O5*>(o)->lpVtbl->get_EnableTrackingPrevention(static_cast<O5*>(o), v);
        });
    using O6 = ICoreWebView2EnvironmentOptions6;
    out["browser_extensions_enabled"] =
        read_bool_option(options, IID_ICoreWebView2EnvironmentOptions6, [](void* o, BOOL* v) {
            return static_cast<O6*>(o)->lpVtbl->get_AreBrowserExtensionsEnabled(static_cast<O6*>(o), v);
        });
    void* o4 = nullptr;
    if (SUCCEEDED(options->lpVtbl->QueryInterface(options, IID_ICoreWebView2EnvironmentOptions4, &o4)) && o4) {
        auto* four = static_cast<ICoreWebView2EnvironmentOptions4*>(o4);
        // The caller owns both the array and a reference on each element, so the elements are
        // released before the array is freed. Only their count is reported.
        UINT32 count = 0;
        ICoreWebView2CustomSchemeRegistration** schemes = nullptr;
        if (SUCCEEDED(four->lpVtbl->GetCustomSchemeRegistrations(four, &count, &schemes))) {
            out["custom_scheme_registrations"] = count;
            for (UINT32 i = 0; i < count; ++i)
                schemes[i]->lpVtbl->Release(schemes[i]);
            CoTaskMemFree(schemes);
        }
        four->lpVtbl->Release(four);
    }
    return out;
}

// The name labels both the live-object count and the reports of unimplemented calls. As a template
// argument, the tag also gives this family its own set of stubs.
struct EnvironmentTag {
    static constexpr char const* name = "ICoreWebView2Environment15";
};

Family& environment_family();

// Follows the back pointer stored beside the vtable pointer. The cast is unchecked, so self must
// be an interface pointer of the environment family.
Environment& env_of(void const* self) { return ComObject::from<Environment>(self); }

// Runs as posted work, after the shell's create call has returned. "never" drops the handler
// uncalled, "fail" passes an error and no object, and "twice" calls the handler again with the
// same controller.
void create_controller(Environment& environment, HWND parent, Ref handler)
{
    std::string const mode = behaviour("controller");
    if (mode == "never")
        return;
    if (mode == "fail") {
        complete(handler, failure_code("controller_hr"), nullptr);
        return;
    }
    auto* controller = new Controller(environment, parent);
    // Stored before the handler runs, so anything the handler triggers already finds this
    // controller. A later creation replaces it, and commands then act on the newer one.
    g_controller = Ref(controller->as<IUnknown>());
    // A new object starts with one reference and Ref added a second; dropping the first leaves
    // g_controller as the only owner, count 1.
    controller->release();
    record({{"ev", "controller_created"}});
    complete(handler, S_OK, g_controller.get<void>());
    if (mode == "twice")
        complete(handler, S_OK, g_controller.get<void>());
}

// Builds the vtable once. Methods not assigned here keep their reporting E_NOTIMPL stubs, and the
// generic lambdas convert to the entry types of the SDK header, so a signature that does not fit
// fails to compile.
Family& environment_family()
{
    static ICoreWebView2Environment15Vtbl table = [] {
        ICoreWebView2Environment15Vtbl t;
        fill_vtable<EnvironmentTag>(t);
        t.CreateCoreWebView2Controller = [](auto* self, HWND parent, auto* handler) -> HRESULT {
            if (!on_engine_thread())
                return wrong_thread("Environment.CreateCoreWebView2Controller");
            record_call("CreateCoreWebView2Controller",
                        {{"parent_is_window", IsWindow(parent) != FALSE}, {"handler", handler != nullptr}});
            if (!handler)
                return E_POINTER;
            // The captured references keep the environment and the handler alive until the work
            // runs, even if the shell releases its own in between.
            post([environment = Ref(self), parent, handler = Ref(handler)] {
                create_controller(env_of(environment.get<void>()), parent, handler);
            });
            // Success means only that the request was queued; a failed creation reaches the shell
            // through the handler.
            return S_OK;
        };
        t.CreateWebResourceResponse = [](auto*, IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                         auto** response) -> HRESULT {
            if (!on_engine_thread())
                return wrong_thread("Environment.CreateWebResourceResponse");
            if (!response)
                return E_POINTER;
            if (behaviour("create_response") == "fail") {
                record_call("CreateWebResourceResponse", {{"failed", true}});
                *response = nullptr;
                return E_OUTOFMEMORY;
            }
            *response = static_cast<ICoreWebView2WebResourceResponse*>(
                make_response(content, status, reason ? reason : L"", parse_header_block(headers ? headers : L"")));
            return S_OK;
        };
        t.get_BrowserVersionString = [](auto*, LPWSTR* version) -> HRESULT {
            if (!version)
                return E_POINTER;
            *version = co_string(L"141.0.3719.77");
            return S_OK;
        };
        t.get_UserDataFolder = [](auto* self, LPWSTR* folder) -> HRESULT {
            if (!folder)
                return E_POINTER;
            *folder = co_string(env_of(self).user_data_folder());
            return S_OK;
        };
        // The event is identified by its name, so an add method and its remove method must pass
        // the same string.
        t.add_BrowserProcessExited = [](auto* self, auto* handler, EventRegistrationToken* token) -> HRESULT {
            return env_of(self).events().add("BrowserProcessExited", handler, token);
        };
        t.remove_BrowserProcessExited = [](auto* self, EventRegistrationToken token) -> HRESULT {
            return env_of(self).events().remove("BrowserProcessExited", token);
        };
        t.add_NewBrowserVersionAvailable = [](auto* self, auto* handler, EventRegistrationToken* token) -> HRESULT {
            return env_of(self).events().add("NewBrowserVersionAvailable", handler, token);
        };
        t.remove_NewBrowserVersionAvailable = [](auto* self, EventRegistrationToken token) -> HRESULT {
            return env_of(self).events().remove("NewBrowserVersionAvailable", token);
        };
        return t;
    }();
    // Never freed, so the live counter still exists for an environment destroyed late in process
    // exit.
    static Family& family = *new Family{
        .name = EnvironmentTag::name,
        .iids = {IID_ICoreWebView2Environment, IID_ICoreWebView2Environment2, IID_ICoreWebView2Environment3,
                 IID_ICoreWebView2Environment4, IID_ICoreWebView2Environment5, IID_ICoreWebView2Environment6,
                 IID_ICoreWebView2Environment7, IID_ICoreWebView2Environment8, IID_ICoreWebView2Environment9,
                 IID_ICoreWebView2Environment10, IID_ICoreWebView2Environment11, IID_ICoreWebView2Environment12,
                 IID_ICoreWebView2Environment13, IID_ICoreWebView2Environment14, IID_ICoreWebView2Environment15},
        .vtable = &table,
    };
    // The static makes registration happen once, although this function runs for each new
    // environment; repeating it would list the family twice.
    static bool const registered = (register_family(&family), true);
    (void)registered;
    return family;
}

// Completion handlers the engine let go of (let_go_of_completion).
std::atomic<std::int64_t> g_completions_released { 0 };
// Handlers that something else still referenced when the engine released its own reference.
std::atomic<std::int64_t> g_completions_kept { 0 };

Json stats()
{
    Json out = Json::object();
    out["completion_handlers"] = Json { { "released", g_completions_released.load() }, { "kept", g_completions_kept.load() } };
    Json live = Json::object();
    for (Family const* family : families())
        live[family->name] = family->live.load();
    out["live"] = live;
    // Tests only that a controller was created, not that it is open, so handlers left registered
    // after closing still show up in the counts.
    if (g_controller) {
        auto& controller = ComObject::from<Controller>(g_controller.get<void>());
        out["webview_handlers"] = controller.webview().events().counts();
        out["controller_handlers"] = controller.events().counts();
    }
    return out;
}

// Null before the first controller exists and again once it is closed, so callers need only one
// check for both.
WebView* current_webview()
{
    if (!g_controller)
        return nullptr;
    auto& controller = ComObject::from<Controller>(g_controller.get<void>());
    if (controller.closed())
        return nullptr;
    return &controller.webview();
}

// Commands that work without an open web view come before the current_webview() check; those after
// it may rely on one. A name not matched here goes on to the web view's own fire().
Json run_command(std::string const& name, Json const& command)
{
    if (name == "stats")
        return stats();
    if (name == "drop_pending")
        return drop_pending_requests();
    if (name == "hold_scripts") {
        hold_script_completions(command.value("hold", true));
        return Json::object();
    }
    // The environment of the last web view, closed or not: its browser
    // process is what ends.
    if (name == "browser_process_exited") {
        if (!g_controller)
            return {{"error", "no environment"}};
        auto& controller = ComObject::from<Controller>(g_controller.get<void>());
        return fire_browser_process_exited(controller.webview().environment(), command);
    }
    WebView* webview = current_webview();
    if (!webview)
        return {{"error", "no web view"}};
    if (name == "close_parent") {
        auto& controller = ComObject::from<Controller>(g_controller.get<void>());
        // Posted, not sent, so the window closes from its message loop and not in the middle of
        // this command.
        PostMessageW(controller.parent(), WM_CLOSE, 0, 0);
        return Json::object();
    }
    if (name == "settings")
        return webview->settings().state();
    if (name == "accelerator_key")
        return fire_accelerator_key(ComObject::from<Controller>(g_controller.get<void>()), command);
    return webview->fire(name, command);
}

// Called on the reader thread, so it only queues the command; running it and recording the reply
// happen on the engine thread.
void dispatch(Json command)
{
    post([command = std::move(command)] {
        std::string const name = command.value("cmd", "");
        Json reply;
        // An exception from a command, such as a field of the wrong type, becomes an error reply
        // instead of escaping through the window procedure.
        try {
            reply = run_command(name, command);
        } catch (std::exception const& e) {
            reply = {{"error", e.what()}};
        }
        // Set after the command has run, so they override keys of the same name in its result; a
        // null result becomes an object here. The id is echoed only if given, letting a test match
        // replies to commands.
        reply["ev"] = "reply";
        reply["cmd"] = name;
        if (command.contains("id"))
            reply["id"] = command["id"];
        record(reply);
    });
}

} // namespace

// If the engine held the last reference, release() answers 0 and the handler counts as released;
// if the shell still holds one, it answers 1 and counts as kept. The Ref is empty afterwards, so a
// second call counts nothing.
void let_go_of_completion(Ref& handler)
{
    if (!handler)
        return;
    if (handler.release() == 0)
        ++g_completions_released;
    else
        ++g_completions_kept;
}

namespace {
std::mutex g_families_mutex;
std::vector<Family*> g_families;
} // namespace

Family& register_family(Family* family)
{
    std::lock_guard lock(g_families_mutex);
    g_families.push_back(family);
    return *family;
}

// Returns a copy, so the caller can walk the list without holding the lock while another family
// registers.
std::vector<Family*> families()
{
    std::lock_guard lock(g_families_mutex);
    return g_families;
}

Engine& engine()
{
    static Engine instance;
    return instance;
}

// Callable from any thread. It always queues, even on the engine thread, so the work never runs
// inside the caller. Once the message is posted the window procedure owns the task; if there is no
// window or posting fails, the task is deleted unrun.
void post(std::function<void()> work)
{
    auto* task = new std::function<void()>(std::move(work));
    if (!engine().window || !PostMessageW(engine().window, work_message, 0, reinterpret_cast<LPARAM>(task)))
        delete task;
}

// The engine thread is the one that made the first call to the export.
bool on_engine_thread() { return GetCurrentThreadId() == engine().thread; }

bool webview_gone() { return current_webview() == nullptr; }

// Records the violation and hands back the error code, so a method can report and return in one
// statement.
HRESULT wrong_thread(char const* method)
{
    record({{"ev", "wrong_thread"}, {"method", method}});
    return RPC_E_WRONG_THREAD;
}

void record_call(char const* method, Json details)
{
    details["ev"] = "call";
    details["method"] = method;
    record(details);
}

// The slot is a zero-based vtable index. 0 to 2 belong to IUnknown, so 3 is the first method of
// the interface's own chain.
void report_not_implemented(char const* family, std::size_t slot)
{
    record({{"ev", "not_implemented"}, {"interface", family}, {"slot", slot}});
}

// The size includes the terminator: "ok" needs 3 characters, 6 bytes. The caller frees the text
// with CoTaskMemFree and gets null if the allocation failed.
LPWSTR co_string(std::wstring const& text)
{
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (out)
        std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    return out;
}

// Differs from complete() in its first argument, a sender pointer where a completion has a result
// code. The handler must not be empty.
HRESULT invoke_handler(Ref const& handler, void* sender, void* args)
{
    struct HandlerVtbl {
        void* query_interface;
        void* add_ref;
        void* release;
        HRESULT(STDMETHODCALLTYPE* invoke)(void* self, void* sender, void* args);
    };
    auto* self = handler.get<IUnknown>();
    return (*reinterpret_cast<HandlerVtbl const* const*>(self))->invoke(self, sender, args);
}

Environment::Environment(std::wstring user_data_folder, Json options)
    : ComObject(environment_family())
    , m_user_data_folder(std::move(user_data_folder))
    , m_options(std::move(options))
{
}

// The returned pointer carries the reference the object was created with, so the caller has to
// release it.
ICoreWebView2Environment15* make_environment(std::wstring user_data_folder, Json options)
{
    return (new Environment(std::move(user_data_folder), std::move(options)))->as<ICoreWebView2Environment15>();
}

} // namespace stand_in

using namespace stand_in;

// Answers most outcomes in two steps: it returns S_OK, and the handler is called later from the
// message loop. The calling thread must therefore pump messages to receive its environment.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    BOOL check_running_instance, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)
{
    // Comes first, so that the module stays loaded whichever way the function returns.
    pin_module();
    // One-time setup, whose order matters: the config must be loaded before behaviour() is asked
    // for a mode, and the thread noted here is the one later calls are compared with.
    if (engine().thread == 0) {
        engine().thread = GetCurrentThreadId();
        engine().config = open_control_channel();
        if (!create_work_window())
            return HRESULT_FROM_WIN32(GetLastError());
        // Started after the window exists, because post() discards work while there is none and
        // early commands would be lost.
        start_command_reader(dispatch);
    }
    // Recorded before a mode is chosen, so a test also sees requests that are made to fail.
    record({{"ev", "environment_requested"},
            {"check_running_instance", check_running_instance != FALSE},
            {"runtime_type", runtime_type},
            {"user_data_folder", text_json(user_data_folder)},
            {"options", describe_options(options)},
            {"same_thread", on_engine_thread()}});
    std::string const mode = behaviour("environment");
    // Fails the call itself, before the handler is looked at, whereas "fail" returns S_OK and
    // reports the error through the handler.
    if (mode == "export_fails")
        return failure_code("environment_hr");
    if (!handler)
        return E_POINTER;
    // Holds the handler beyond this call through the copies in the posted work. In "never" mode no
    // copy is made, so the reference is dropped on return and the handler is not called.
    Ref const completion(handler);
    if (mode == "never")
        return S_OK;
    if (mode == "fail") {
        post([completion, hr = failure_code("environment_hr")] { complete(completion, hr, nullptr); });
        return S_OK;
    }
    Json described = describe_options(options);
    ICoreWebView2Environment15* environment =
        make_environment(user_data_folder ? user_data_folder : L"", std::move(described));
    Ref const created(environment);
    // Gives up the creation reference, leaving the one in created. The posted work holds copies,
    // so the environment lives until the last completion has run and longer only if the shell adds
    // its own reference.
    environment->lpVtbl->Release(environment);
    int const times = mode == "twice" ? 2 : 1;
    // In "twice" mode both completions deliver the same environment pointer, each as a separate
    // message.
    for (int i = 0; i < times; ++i)
        post([completion, created] { complete(completion, S_OK, created.get<void>()); });
    return S_OK;
}
