#include "base/unique_resource.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace orvane {
namespace {

// A handle kind whose closes are recorded; 0 is empty and negative values
// are failures that are no handles either.
std::vector<int> g_closed;

struct RecordedTraits {
    using Handle = int;
    static constexpr int empty = 0;
    static bool is_valid(int handle) { return handle > 0; }
    static void close(int handle) { g_closed.push_back(handle); }
};
using Recorded = UniqueResource<RecordedTraits>;

class UniqueResourceTest : public testing::Test {
protected:
    void SetUp() override { g_closed.clear(); }
};

TEST_F(UniqueResourceTest, ClosesEachHandleOnceWhereverItWent)
{
    {
        Recorded first(1);
        Recorded second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(second.get(), 1);
        Recorded third(3);
        // Taking over another handle closes the one held before.
        third = std::move(second);
        EXPECT_EQ(g_closed, std::vector<int> { 3 });
        EXPECT_EQ(third.get(), 1);
        // Moving into itself changes nothing.
        auto& same = third;
        third = std::move(same);
        EXPECT_EQ(third.get(), 1);
    }
    EXPECT_EQ(g_closed, (std::vector<int> { 3, 1 }));
}

TEST_F(UniqueResourceTest, ResetReleaseAndPut)
{
    Recorded held(4);
    // Resetting to the handle already held must not close it.
    held.reset(4);
    EXPECT_TRUE(g_closed.empty());
    held.reset(5);
    EXPECT_EQ(g_closed, std::vector<int> { 4 });
    // Released: the caller closes it, the owner never does.
    EXPECT_EQ(held.release(), 5);
    EXPECT_FALSE(held);
    held.reset(6);
    *held.put() = 7;
    EXPECT_EQ(g_closed, (std::vector<int> { 4, 6 }));
    EXPECT_EQ(held.get(), 7);
    // A failure value is held but never closed.
    held.reset(-1);
    EXPECT_FALSE(held);
    held.reset();
    EXPECT_EQ(g_closed, (std::vector<int> { 4, 6, 7 }));
}

}
}
