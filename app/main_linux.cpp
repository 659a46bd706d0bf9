#include "app/command_line.hpp"
#include "app/startup.hpp"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Writes the whole text to standard output; false when it could not (a
// closed pipe, a full disk).
bool print(std::string const& text)
{
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
}

}

int main(int argc, char** argv)
{
    std::vector<std::string_view> const arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (auto const status = orvane::answer_command_line(arguments, print))
        return *status;
    orvane::run_shell();
}
