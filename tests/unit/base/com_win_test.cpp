/*
 * Pins down how COM references are counted and passed on, with an object that raises a flag when
 * it is freed. The tests adopt it into a smart pointer, ask it for interfaces and read the counts
 * that AddRef and Release return. The flag then shows whether an unbalanced reference kept the
 * object alive. The last tests cover the text of HRESULT errors and the reading of COM-allocated
 * strings.
 */
#include "base/com_object_win.hpp"
#include "base/com_win.hpp"

#include <gtest/gtest.h>
#include <objbase.h>

namespace orvane {
namespace {

// Tells when it is freed.
class Probe final : public ComObject<IUnknown> {
public:
    // The flag is held by reference, so it must outlive the probe: the tests declare it before the
    // pointer that holds the object.
    explicit Probe(bool& gone)
        : m_gone(gone)
    {
    }
    ~Probe() override { m_gone = true; }

private:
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
        // The copy takes a reference of its own. Both holders end with the block, and the flag is
        // read after it.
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
    // QueryInterface added a reference for the caller. Releasing it gives that one back, and the 1
    // returned shows that only the adopted reference remains.
    EXPECT_EQ(same->Release(), 1u);
    // Starts from a non-null value, so that the null found below must have been written by the
    // failed call.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(held->QueryInterface(IID_IStream, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(held->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST(ComReferences, QueryHoldsWhatItGotAndLetsGoOfWhatItHeld)
{
    bool gone = false;
    {
        auto const held = adopt<IUnknown>(new Probe(gone));
        Microsoft::WRL::ComPtr<IUnknown> asked;
        ASSERT_EQ(query(held.Get(), IID_IUnknown, asked), S_OK);
        EXPECT_EQ(asked.Get(), held.Get());
        // A failed query empties the pointer: the reference it held goes.
        Microsoft::WRL::ComPtr<IStream> stream;
        EXPECT_EQ(query(held.Get(), IID_IStream, stream), E_NOINTERFACE);
        EXPECT_EQ(stream.Get(), nullptr);
        // The pointer still holds the probe from the first query, so this shows that a null source
        // empties it too.
        EXPECT_EQ(query(nullptr, IID_IUnknown, asked), E_POINTER);
        EXPECT_EQ(asked.Get(), nullptr);
        EXPECT_EQ(query<IStream>(held.Get(), IID_IStream), nullptr);
        EXPECT_FALSE(gone);
    }
    EXPECT_TRUE(gone);
}

TEST(HresultError, NamesTheCallAndTheCodeInHex)
{
    EXPECT_EQ(hresult_error("CreateCoreWebView2Controller", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)).message,
        "CreateCoreWebView2Controller failed: 0x80070002");
    EXPECT_EQ(hresult_text(E_FAIL), "0x80004005");
    EXPECT_EQ(hresult_text(S_OK), "0x00000000");
}

TEST(CoTaskStrings, AreReadAsUtf8)
{
    wchar_t const text[] = L"Orvane \u00E9";
    // The size is in bytes and includes the terminator, which the reader needs to find the end.
    auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc(sizeof text));
    ASSERT_NE(copy, nullptr);
    std::copy(std::begin(text), std::end(text), copy);
    EXPECT_EQ(take_co_string(copy), "Orvane \xC3\xA9");
    EXPECT_EQ(take_co_string(nullptr), "");
}

}
}
