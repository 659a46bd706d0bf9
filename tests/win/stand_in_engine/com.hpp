#pragma once

// COM plumbing of the stand-in engine. The engine's objects are written in
// the C form of the WebView2 interfaces (CINTERFACE): each object owns one
// vtable of the most derived interface of its family, so every method the
// shell may call has a named slot, type-checked against the SDK header. Slots
// that the engine does not implement answer E_NOTIMPL and report the call, so
// a new use by the shell shows up as a failing test instead of a silent pass.

#include <windows.h>

#include <objbase.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace stand_in {

void report_not_implemented(char const* family, std::size_t slot);

class ComObject;
struct Family;

// Every family of objects, for the live-object counts a test reads.
Family& register_family(Family* family);
std::vector<Family*> families();

// What a COM caller holds: the vtable pointer, then our back pointer.
struct Face {
    void const* vtable;
    ComObject* owner;
};

struct Family {
    char const* name;
    std::vector<IID> iids; // answered by QueryInterface besides IUnknown
    void const* vtable = nullptr;
    std::atomic<long> live{0};
};

class ComObject {
public:
    explicit ComObject(Family& family)
        : m_face{family.vtable, this}
        , m_family(family)
    {
        ++m_family.live;
    }
    ComObject(ComObject const&) = delete;
    ComObject& operator=(ComObject const&) = delete;
    virtual ~ComObject() { --m_family.live; }

    // The interface pointer handed to callers, typed as the caller wants it.
    template<typename Interface>
    Interface* as() { return reinterpret_cast<Interface*>(&m_face); }
    // The same pointer with a new reference, for out parameters.
    template<typename Interface>
    Interface* share()
    {
        add_ref();
        return as<Interface>();
    }

    ULONG add_ref() { return ++m_refs; }
    ULONG release()
    {
        ULONG const left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT query(REFIID iid, void** out)
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!answers(iid))
            return E_NOINTERFACE;
        add_ref();
        *out = &m_face;
        return S_OK;
    }

    template<typename T>
    static T& from(void const* face)
    {
        return static_cast<T&>(*static_cast<Face const*>(face)->owner);
    }

private:
    bool answers(REFIID iid) const
    {
        if (IsEqualIID(iid, IID_IUnknown))
            return true;
        for (auto const& known : m_family.iids) {
            if (IsEqualIID(iid, known))
                return true;
        }
        return false;
    }

    Face m_face;
    std::atomic<ULONG> m_refs{1};
    Family& m_family;
};

template<typename Tag, std::size_t Slot>
HRESULT STDMETHODCALLTYPE not_implemented(void*)
{
    report_not_implemented(Tag::name, Slot);
    return E_NOTIMPL;
}

inline HRESULT STDMETHODCALLTYPE query_interface(void* self, REFIID iid, void** out)
{
    return ComObject::from<ComObject>(self).query(iid, out);
}
inline ULONG STDMETHODCALLTYPE add_ref(void* self) { return ComObject::from<ComObject>(self).add_ref(); }
inline ULONG STDMETHODCALLTYPE release(void* self) { return ComObject::from<ComObject>(self).release(); }

// Fills every slot of a vtable with a reporting E_NOTIMPL stub and the first
// three with IUnknown. On x64 one calling convention serves every signature
// and the caller cleans the stack, so a one-argument stub is safe in any slot.
template<typename Tag, typename Vtbl, std::size_t... Slots>
void fill_vtable(Vtbl& table, std::index_sequence<Slots...>)
{
    static_assert(sizeof(Vtbl) == sizeof...(Slots) * sizeof(void*));
    using Stub = HRESULT(STDMETHODCALLTYPE*)(void*);
    Stub const stubs[] = {&not_implemented<Tag, Slots>...};
    std::memcpy(static_cast<void*>(&table), stubs, sizeof table);
    void* const unknown[] = {reinterpret_cast<void*>(&query_interface), reinterpret_cast<void*>(&add_ref),
                             reinterpret_cast<void*>(&release)};
    std::memcpy(static_cast<void*>(&table), unknown, sizeof unknown);
}

template<typename Tag, typename Vtbl>
void fill_vtable(Vtbl& table)
{
    static_assert(sizeof(Vtbl) % sizeof(void*) == 0);
    fill_vtable<Tag>(table, std::make_index_sequence<sizeof(Vtbl) / sizeof(void*)>{});
}

// The family of an object kind: its vtable, built once with `setup` filling
// the slots the engine implements, and the interfaces it answers to.
template<typename Tag, typename Vtbl>
Family& family_of(std::initializer_list<IID> iids, void (*setup)(Vtbl&))
{
    static Vtbl table = [setup] {
        Vtbl t;
        fill_vtable<Tag>(t);
        setup(t);
        return t;
    }();
    static Family& family = register_family(new Family{.name = Tag::name, .iids = iids, .vtable = &table});
    return family;
}

// An owning reference to an interface the shell gave us.
class Ref {
public:
    Ref() = default;
    explicit Ref(void* unknown)
        : m_unknown(static_cast<IUnknown*>(unknown))
    {
        if (m_unknown)
            m_unknown->lpVtbl->AddRef(m_unknown);
    }
    Ref(Ref const& other)
        : Ref(other.m_unknown)
    {
    }
    Ref(Ref&& other) noexcept
        : m_unknown(std::exchange(other.m_unknown, nullptr))
    {
    }
    Ref& operator=(Ref other) noexcept
    {
        std::swap(m_unknown, other.m_unknown);
        return *this;
    }
    ~Ref()
    {
        if (m_unknown)
            m_unknown->lpVtbl->Release(m_unknown);
    }
    template<typename Interface>
    Interface* get() const { return reinterpret_cast<Interface*>(m_unknown); }
    explicit operator bool() const { return m_unknown != nullptr; }
    // Lets go of the reference now; answers the count the object has left.
    ULONG release()
    {
        IUnknown* const unknown = std::exchange(m_unknown, nullptr);
        return unknown ? unknown->lpVtbl->Release(unknown) : 0;
    }

private:
    IUnknown* m_unknown = nullptr;
};

// Every event handler interface has the same shape: Invoke(sender, args).
HRESULT invoke_handler(Ref const& handler, void* sender, void* args);

// A text returned to the caller, allocated as COM requires.
LPWSTR co_string(std::wstring const& text);

} // namespace stand_in
