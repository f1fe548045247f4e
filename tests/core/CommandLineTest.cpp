#include "core/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quor::commandline;
using Action = Decision::Action;

TEST(CommandLine, DecidesBeforeAnyWindowWhatToDo)
{
    const struct
    {
        std::vector<std::string> args;
        Action action;
        const char* error;
    } cases[] = {
        {{}, Action::openWindow, ""},
        {{"--help"}, Action::showHelp, ""},
        {{"-h"}, Action::showHelp, ""},
        {{"--version"}, Action::showVersion, ""},
        {{"-V"}, Action::showVersion, ""},
        // The first word decides: help wins over what follows it, a bad word over a later --help.
        {{"--help", "--bogus"}, Action::showHelp, ""},
        {{"--bogus", "--help"},
         Action::refuse,
         "quor-manager: unknown option '--bogus'\nTry 'quor-manager --help'.\n"},
        {{"-x"}, Action::refuse, "quor-manager: unknown option '-x'\nTry 'quor-manager --help'.\n"},
        {{"--helpme"},
         Action::refuse,
         "quor-manager: unknown option '--helpme'\nTry 'quor-manager --help'.\n"},
        {{"update.syx"},
         Action::refuse,
         "quor-manager: unexpected argument 'update.syx'\nTry 'quor-manager --help'.\n"},
        {{"-"}, Action::refuse, "quor-manager: unexpected argument '-'\nTry 'quor-manager --help'.\n"},
        {{""}, Action::refuse, "quor-manager: unexpected argument ''\nTry 'quor-manager --help'.\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto decision = decide(c.args);
        EXPECT_EQ(decision.action, c.action);
        EXPECT_EQ(decision.error, c.error);
    }
}

TEST(CommandLine, HelpNamesEveryOptionAndVersionTheProgram)
{
    const auto help = helpText();
    for (const auto* option : {"--help", "-h", "--version", "-V"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    EXPECT_EQ(versionLine("1.0.1"), "quor-manager 1.0.1\n");
}
