// The event token the shell declares by hand for WebView2.h
// (framework/win/mingw/EventToken.h, which MinGW lacks), held against the
// Windows SDK's own EventToken.h as tools/windows_sdk_interfaces.py recorded
// it in tests/data/windows_sdk/interfaces.json. The token goes by value to
// every remove_ call, so its size and field are part of the binary interface.

// Like the SDK's, the header relies on <windows.h> for __int64.
#include <windows.h>

#include "framework/win/mingw/EventToken.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

namespace {

TEST(WindowsSdkStructs, EventRegistrationTokenHasTheSdksLayout)
{
    std::ifstream in(ORVANE_TESTDATA_DIR "/windows_sdk/interfaces.json");
    ASSERT_TRUE(in) << "cannot read tests/data/windows_sdk/interfaces.json";
    nlohmann::json const data = nlohmann::json::parse(in);
    auto const fields = data.at("structs").at("EventRegistrationToken").at("fields").get<std::vector<std::vector<std::string>>>();

    // The one field, an __int64 named value, is all the structure holds.
    ASSERT_EQ(fields, (std::vector<std::vector<std::string>> { { "__int64", "value" } }));
    static_assert(std::is_same_v<decltype(EventRegistrationToken::value), __int64>);
    static_assert(offsetof(EventRegistrationToken, value) == 0);
    EXPECT_EQ(sizeof(EventRegistrationToken), sizeof(__int64));
}

}
