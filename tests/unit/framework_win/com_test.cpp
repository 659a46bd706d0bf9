/*
 * Checks reference counting and QueryInterface on a COM object through a probe that sets a flag
 * when it is destroyed. The holder made by adopt takes over the reference a new object starts
 * with, and each copy of it adds one, so the flag turns only once the last holder has left its
 * scope.
 */
#include "base/com_object_win.hpp"
#include "framework/win/com_win.hpp"

#include <gtest/gtest.h>

namespace orvane::win {
namespace {

// Tells when it is freed.
class Probe final : public ComObject<IUnknown> {
public:
    explicit Probe(bool& gone)
        : m_gone(gone)
    {
    }
    ~Probe() override { m_gone = true; }

private:
    // Refers to a local of the test, which must be declared before the holder so that it outlives
    // the object.
    bool& m_gone;
};

TEST(ComReferences, AnAdoptedObjectGoesWithItsLastHolder)
{
    bool gone = false;
    {
        auto const held = adopt<IUnknown>(new Probe(gone));
        // The maker's reference is the only one: one more makes two.
        EXPECT_EQ(held->AddRef(), 2u);
        EXPECT_EQ(held->Release(), 1u);
        auto const copy = held;
        EXPECT_FALSE(gone);
    }
    EXPECT_TRUE(gone);
}

TEST(ComReferences, QueryInterfaceAnswersForItsInterfacesOnly)
{
    bool gone = false;
    auto const held = adopt<IUnknown>(new Probe(gone));
    IUnknown* same = nullptr;
    ASSERT_EQ(held->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&same)), S_OK);
    EXPECT_EQ(same, held.Get());
    // The successful query added a reference for same; giving it back leaves the one owned by
    // held.
    EXPECT_EQ(same->Release(), 1u);
    // Starts out non-null so that the check below proves a refused query clears the pointer.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(held->QueryInterface(IID_IStream, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(held->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

}
}
