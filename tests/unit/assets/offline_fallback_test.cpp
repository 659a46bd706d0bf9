#include "assets/offline_fallback.hpp"

#include <gtest/gtest.h>

using namespace orvane;

TEST(OfflineFallback, OnlyNetworkFailuresOfTheHomeHost)
{
    struct Case {
        char const* uri;
        bool network;
        bool offline;
    };
    Case const cases[] = {
        { "https://app.orvane.fr/", true, true },
        { "https://APP.orvane.fr:8443/inbox?x#y", true, true },
        { "https://app.orvane.fr/", false, false },
        { "https://beta.orvane.fr/", true, false },
        { "https://app.orvane.fr.evil.example/", true, false },
        { "corvid://localhost/", true, false },
        { "not an address", true, false },
        { "", true, false },
    };
    for (auto const& c : cases) {
        LoadFailure const failure { c.uri, c.network, "failed" };
        EXPECT_EQ(is_offline_failure(failure, "app.orvane.fr"), c.offline) << c.uri << " network=" << c.network;
    }
}
