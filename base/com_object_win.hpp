#pragma once

#include <atomic>
#include <windows.h>
#include <unknwn.h>

namespace orvane {

// The IUnknown part of a COM object the shell implements: one reference
// count, starting at 1 for its maker, and QueryInterface answering for
// IUnknown and for each of `Iids` with `Interface`. The object deletes
// itself when the last reference goes; the destructor is virtual because
// that delete runs here, on the derived object. Interfaces are named by
// their IID constants rather than __uuidof, which MinGW knows only for the
// interfaces its own headers declare.
template<typename Interface, IID const*... Iids>
class ComObject : public Interface {
public:
    ComObject(ComObject const&) = delete;
    ComObject& operator=(ComObject const&) = delete;
    virtual ~ComObject() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || (IsEqualIID(riid, *Iids) || ...)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ULONG const left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    ComObject() = default;

private:
    std::atomic<ULONG> m_references { 1 };
};

}
