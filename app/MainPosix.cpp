// Quor Manager: the desktop companion for the Quor synthesizer.
// Copyright (C) 2026 the Quor Manager developers. GPL-3.0-or-later.

#include "app/Display.h"
#include "app/ThessaryEditorApplication.h"
#include "cli/TerminalCommand.h"
#include "core/CommandLine.h"
#include "midi/MidiSystem.h"

#include <QuorVersion.h>

#include <cstdio>
#include <string>
#include <vector>

JUCE_CREATE_APPLICATION_DEFINE(ThessaryEditorApplication)

// The command line and the display are looked at before the framework
// starts, so that neither ends in a crash inside it; the terminal commands
// never look for a display.
int main(int argc, char* argv[])
{
    using quor::commandline::Decision;
    const auto decision = quor::commandline::decide(std::vector<std::string>(argv + 1, argv + argc));
    switch (decision.action)
    {
    case Decision::Action::showHelp:
        std::fputs(quor::commandline::helpText().c_str(), stdout);
        return 0;
    case Decision::Action::showVersion:
        std::fputs(quor::commandline::versionLine(QUOR_VERSION_STRING).c_str(), stdout);
        return 0;
    case Decision::Action::refuse:
        std::fputs(decision.error.c_str(), stderr);
        return quor::commandline::badUsageStatus;
    case Decision::Action::listPorts:
    case Decision::Action::showInfo:
    case Decision::Action::update:
    case Decision::Action::receiveDumps:
    case Decision::Action::showHistory:
        // In the terminal, before and without any display.
        return runTerminalCommand(decision);
    case Decision::Action::openWindow:
        break;
    }
    if (const auto problem = displayProblem())
    {
        std::fprintf(stderr, "quor-manager: needs a graphical display: %s\n", problem->c_str());
        return 1;
    }
    silenceMidiLibraryMessages();
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
