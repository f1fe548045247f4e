#pragma once

// The command line's terminal commands, run on the session with no window:
// --list-ports, --info, --update, --receive-dumps and --history. Needs no display and opens no X
// connection, so it runs over ssh.

#include "core/CommandLine.h"

// Runs the command the decision names (listPorts, showInfo, update or
// showHistory) and returns the program's exit status. Starts the framework's
// message loop on the calling thread, without a window, for the MIDI link.
int runTerminalCommand(const quor::commandline::Decision& decision);
