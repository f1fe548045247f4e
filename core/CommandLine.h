#pragma once

// What the command line asks for, decided before the framework or a window
// is touched, so that --help, --version and the terminal commands work
// without a display. Plain code: the program prints the texts, runs the
// command and exits with the status.

#include "core/PortBox.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::commandline
{

// One exit status per outcome, for the window and the terminal commands alike.
namespace status
{
constexpr int done = 0;              // the window closed, a command did what it was asked
constexpr int noWindow = 1;          // no graphical display for the window
constexpr int badUsage = 2;          // a command line the program does not take
constexpr int noPort = 3;            // no MIDI system, or no port to use (named or "Quor")
constexpr int noReply = 4;           // the synth did not answer the system information request
constexpr int fileRefused = 5;       // the update file cannot be read or is not an update file
constexpr int notConfirmed = 6;      // the update was not confirmed: nothing was sent
constexpr int cancelled = 7;         // stopped (Ctrl+C, SIGTERM) before the end message
constexpr int noAcknowledgement = 8; // the synth stopped acknowledging during the update
constexpr int updateFailed = 9;      // any other failed update, with its error code
constexpr int notSaved = 10;         // what was received could not be written to the file
} // namespace status

// The longest --seconds.
constexpr int maxReceiveSeconds = 86400;

// Status for a command line the program does not take.
constexpr int badUsageStatus = status::badUsage;

struct Decision
{
    enum class Action
    {
        openWindow,   // no options: start as usual
        showHelp,     // print helpText() to stdout, exit 0
        showVersion,  // print versionLine() to stdout, exit 0
        refuse,       // print error to stderr, exit badUsageStatus
        listPorts,    // print the MIDI ports, exit 0
        showInfo,     // ask the synth for its system information and serial number
        update,       // send updateFile to the synth
        showHistory,  // print the history of updates, exit 0
        receiveDumps, // record what the synth sends into dumpsFile
    };

    Action action = Action::openWindow;
    std::string error; // refuse: what was wrong, with a pointer to --help

    // showInfo and update: the ports by name (empty: the first whose name
    // contains "Quor") and the device ID.
    std::string inputName;
    std::string outputName;
    int deviceId = 17;
    // update only.
    std::string updateFile;
    bool confirmed = false; // --yes: no question before sending
    // receiveDumps only: the .syx file, and how long to listen (none: until stopped).
    std::string dumpsFile;
    std::optional<int> seconds;
};

// args: the arguments after the program's name. The first option that
// prints or refuses decides; a later one is not looked at. Values follow
// their option as the next word or after '=' (--in=NAME).
Decision decide(const std::vector<std::string>& args);

std::string helpText();
std::string versionLine(std::string_view version);

// The port to open from a list: the one named exactly, or with no name the
// first whose name contains "Quor", as the window chooses at start-up.
std::optional<ports::ListedPort> pickPort(const std::vector<ports::ListedPort>& listed,
                                          const std::string& name);

// Whether an answer to the confirmation question is a yes ("y" or "yes", in
// any case, with blanks around it).
bool isYes(std::string_view answer);

// What is said of a finished update's result code, in the window's alert
// and in the terminal alike.
std::string updateOutcomeText(int resultCode);

// The exit status of a finished update's result code.
int updateStatus(int resultCode);

// A terminal progress bar of the given width in characters for a fraction
// sent (0..1), with the text the transfer reports: "[#####.....]  42%  12 kBytes".
std::string progressBar(double fraction, const std::string& text, int width = 40);

} // namespace quor::commandline
