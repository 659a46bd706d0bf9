/*
 * Pins down how start-up arguments become a request and what answering that request yields. One
 * table maps argument lists to requests, a second test ties the printed texts to the build
 * constants, and a third passes replaceable print functions to the answering call. That last test
 * captures output in a string shared at file level, which has to be cleared between checks.
 */
#include "app/command_line.hpp"

#include <gtest/gtest.h>
#include <orvane/build_config.hpp>
#include <string>
#include <vector>

using namespace orvane;

namespace {

TEST(CommandLine, RequestTable)
{
    struct Case {
        std::vector<std::string_view> arguments;
        CommandLineRequest request;
    };
    Case const cases[] = {
        { {}, CommandLineRequest::RunShell },
        { { "--version" }, CommandLineRequest::PrintVersion },
        { { "-V" }, CommandLineRequest::PrintVersion },
        { { "--help" }, CommandLineRequest::PrintUsage },
        { { "-h" }, CommandLineRequest::PrintUsage },
        // The first of the two wins, wherever it stands.
        { { "--help", "--version" }, CommandLineRequest::PrintUsage },
        { { "file.txt", "--version" }, CommandLineRequest::PrintVersion },
        // After "--" everything is an argument for the running instance.
        { { "--", "--version" }, CommandLineRequest::RunShell },
        // Near misses are arguments, not options.
        { { "--versions" }, CommandLineRequest::RunShell },
        { { "-version" }, CommandLineRequest::RunShell },
        { { "--help=all" }, CommandLineRequest::RunShell },
        { { "" }, CommandLineRequest::RunShell },
        { { "https://app.orvane.fr/" }, CommandLineRequest::RunShell },
    };
    for (auto const& c : cases) {
        std::string shown;
        // Brackets make an empty argument visible in a failure message: a list holding one empty
        // string shows as "[]", while an empty list shows nothing.
        for (auto const argument : c.arguments)
            shown += "[" + std::string(argument) + "]";
        EXPECT_EQ(command_line_request(c.arguments), c.request) << shown;
    }
}

TEST(CommandLine, VersionAndUsageTexts)
{
    EXPECT_EQ(version_text(), std::string(build::product_name) + " " + std::string(build::version) + "\n");
    std::string const usage = usage_text();
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(usage.rfind("Usage: " + std::string(build::package_name) + " ", 0), 0u) << usage;
    EXPECT_NE(usage.find("--version"), std::string::npos);
    EXPECT_NE(usage.find("--help"), std::string::npos);
    EXPECT_EQ(usage.back(), '\n');
}

std::string printed;
bool print_into_string(std::string const& text)
{
    // Appends instead of assigning, so text left from an earlier call would spoil a comparison and
    // a second print within one call would show up.
    printed += text;
    return true;
}
bool print_fails(std::string const&) { return false; }

TEST(CommandLine, AnswersPrintOrLetTheShellRun)
{
    using Arguments = std::vector<std::string_view>;
    printed.clear();
    // The result has three outcomes: 0 after printing, 1 when the print function returns false,
    // and no value when the shell should go on to run.
    EXPECT_EQ(answer_command_line(Arguments { "--version" }, print_into_string), 0);
    EXPECT_EQ(printed, version_text());
    printed.clear();
    EXPECT_EQ(answer_command_line(Arguments { "-h" }, print_into_string), 0);
    EXPECT_EQ(printed, usage_text());
    // Text that could not be written is a failure, not a silent success.
    EXPECT_EQ(answer_command_line(Arguments { "--help" }, print_fails), 1);
    // Starting from empty lets the final check prove that neither of the next two calls printed
    // anything.
    printed.clear();
    EXPECT_EQ(answer_command_line(Arguments { "--", "--version" }, print_into_string), std::nullopt);
    EXPECT_EQ(answer_command_line(Arguments {}, print_into_string), std::nullopt);
    EXPECT_EQ(printed, "");
}

}
