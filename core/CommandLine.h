#pragma once

// What the command line asks for, decided before the framework or a window
// is touched, so that --help and --version work without a display. Plain
// code: the program prints the texts and exits with the status.

#include <string>
#include <string_view>
#include <vector>

namespace quor::commandline
{

// Status for a command line the program does not take.
constexpr int badUsageStatus = 2;

struct Decision
{
    enum class Action
    {
        openWindow,  // no options: start as usual
        showHelp,    // print helpText() to stdout, exit 0
        showVersion, // print versionLine() to stdout, exit 0
        refuse,      // print error to stderr, exit badUsageStatus
    };

    Action action = Action::openWindow;
    std::string error; // refuse: what was wrong, with a pointer to --help
};

// args: the arguments after the program's name. The first option that
// prints or refuses decides; a later one is not looked at.
Decision decide(const std::vector<std::string>& args);

std::string helpText();
std::string versionLine(std::string_view version);

} // namespace quor::commandline
