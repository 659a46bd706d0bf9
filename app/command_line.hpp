#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane {

// What the command line asks of the program. The shell takes no options of
// its own beyond these two, which answer on the standard output and end the
// process before anything else starts: no display, no window, no running
// instance is touched. Anything else starts the shell, whose single-instance
// guard hands the arguments to a running instance.
enum class CommandLineRequest { RunShell, PrintVersion, PrintUsage };

// `arguments` excludes the program name. The first of --version, -V,
// --help, -h before a "--" decides.
CommandLineRequest command_line_request(std::span<std::string_view const> arguments);

// "Orvane 0.6.0" and a newline.
std::string version_text();

// A short usage, ending with a newline.
std::string usage_text();

// Writes the whole text to the program's output; false when it could not.
using PrintText = bool (*)(std::string const&);

// What `main` does with its arguments before anything starts: for --version
// or --help, the exit status once the text went through `print` (0, or 1
// when it could not be written); nothing when the shell is to run.
std::optional<int> answer_command_line(std::span<std::string_view const> arguments, PrintText print);

}
