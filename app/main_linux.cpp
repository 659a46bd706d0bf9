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
    switch (orvane::command_line_request(arguments)) {
    case orvane::CommandLineRequest::PrintVersion:
        return print(orvane::version_text()) ? 0 : 1;
    case orvane::CommandLineRequest::PrintUsage:
        return print(orvane::usage_text()) ? 0 : 1;
    case orvane::CommandLineRequest::RunShell:
        break;
    }
    orvane::run_shell();
}
