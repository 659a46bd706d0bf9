#pragma once

#include <utility>

namespace orvane {

// Owns one handle the operating system gave out and gives it back when the
// owner goes. `Traits` names the handle type (`Handle`), the value an owner
// holds when it holds nothing (`empty`), which values are handles at all
// (`is_valid`: some calls fail with another value than `empty`) and how one
// is given back (`close`). Moving hands the handle on; nothing copies it.
template<typename Traits>
class UniqueResource {
public:
    using Handle = typename Traits::Handle;

    UniqueResource() = default;
    explicit UniqueResource(Handle handle)
        : m_handle(handle)
    {
    }
    UniqueResource(UniqueResource&& other) noexcept
        : m_handle(other.release())
    {
    }
    UniqueResource& operator=(UniqueResource&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueResource(UniqueResource const&) = delete;
    UniqueResource& operator=(UniqueResource const&) = delete;
    ~UniqueResource() { reset(); }

    Handle get() const { return m_handle; }
    explicit operator bool() const { return Traits::is_valid(m_handle); }

    // Hands the handle to the caller, who closes it from now on.
    Handle release() { return std::exchange(m_handle, Traits::empty); }

    // Closes what is held (unless it is `handle` itself) and holds `handle`.
    void reset(Handle handle = Traits::empty)
    {
        if (handle == m_handle)
            return;
        Handle const old = std::exchange(m_handle, handle);
        if (Traits::is_valid(old))
            Traits::close(old);
    }

    // For a call that hands out a handle through a pointer: closes what is
    // held and returns the slot.
    Handle* put()
    {
        reset();
        return &m_handle;
    }

private:
    Handle m_handle = Traits::empty;
};

// The traits of the many handle kinds that are pointers, null when there is
// none, closed by `Close`.
template<typename H, void (*Close)(H)>
struct NullEmptyTraits {
    using Handle = H;
    static constexpr H empty = nullptr;
    static bool is_valid(H handle) { return handle != nullptr; }
    static void close(H handle) { Close(handle); }
};

}
