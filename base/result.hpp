#pragma once

#include <string>
#include <tl/expected.hpp>
#include <utility>

namespace orvane {

// Errors are values: anything the outside world can cause comes back as an
// Error; programming errors are asserts.
struct Error {
    std::string message;
};

template<typename T = void>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> make_error(std::string message)
{
    return tl::unexpected<Error>(Error { std::move(message) });
}

}
