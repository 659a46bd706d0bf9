/*
 * Sorts the program's arguments into one of three requests and answers the two that need only
 * text, so that main can return a status before it starts anything. The scan picks the request,
 * the text functions build the reply from the build constants, and the caller's print function
 * does the output.
 */
#include "app/command_line.hpp"

#include <orvane/build_config.hpp>

namespace orvane {

CommandLineRequest command_line_request(std::span<std::string_view const> arguments)
{
    for (std::string_view const argument : arguments) {
        // Options end here: "-- --help" runs the shell, while "--help --" prints the usage.
        if (argument == "--")
            break;
        // Only a whole argument matches, so "--version=1" is passed over.
        if (argument == "--version" || argument == "-V")
            return CommandLineRequest::PrintVersion;
        if (argument == "--help" || argument == "-h")
            return CommandLineRequest::PrintUsage;
    }
    return CommandLineRequest::RunShell;
}

std::string version_text()
{
    return std::string(build::product_name) + " " + std::string(build::version) + "\n";
}

std::string usage_text()
{
    std::string const program(build::package_name);
    std::string const product(build::product_name);
    return "Usage: " + program + " [--help | --version]\n"
        + "Opens the " + product + " window, or brings the window of the running " + product + " to the front.\n"
        + "\n"
        + "  -h, --help     show this help and exit\n"
        + "  -V, --version  show the name and version and exit\n";
}

std::optional<int> answer_command_line(std::span<std::string_view const> arguments, PrintText print)
{
    switch (command_line_request(arguments)) {
    case CommandLineRequest::PrintVersion:
        return print(version_text()) ? 0 : 1;
    case CommandLineRequest::PrintUsage:
        return print(usage_text()) ? 0 : 1;
    case CommandLineRequest::RunShell:
        break;
    }
    return std::nullopt;
}

}
