#pragma once

// quor-sim's command line: plain parsing, so every option and error can be
// tested without ports.

#include "SimSynth.h"
#include "UpdateFileMaker.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::sim
{

struct SimOptions
{
    SynthSettings synth;
    FaultSettings faults;
    std::string portName = "Quor Sim"; // the output, which the app reads from
    std::string inputPortName() const { return portName + " In"; }
    // A sound card's raw MIDI device to play the synth on instead of ports.
    std::string rawMidiDevice;
    std::string logPath;  // empty: no log file
    bool echo = false;    // received messages on stdout too
    std::string sentPath; // empty: what it sends is not kept
    std::string expectFirmwarePath;
    bool exitAfterFirmware = false;
    std::optional<std::chrono::milliseconds> dumpAfter;
};

struct CommandLine
{
    enum class Mode
    {
        run,
        makeUpdateFile,
        help,
        error,
    };
    Mode mode = Mode::run;
    SimOptions sim;
    std::string updateFilePath;
    UpdateFileLayout updateFile;
    std::string error; // one line, for Mode::error
};

// A line typed on the sim's input while it runs.
struct RunCommand
{
    enum class Kind
    {
        dumps,   // the edit buffer and slots first..last
        badSlot, // slot first's dump with a wrong checksum
        shutDown,
        powerOn,
        quit,
    };
    Kind kind = Kind::dumps;
    bool patch = false;
    std::size_t first = 0;
    std::size_t last = 0; // first > last: no slots
};
// The command, or why the line is none ("unknown command ...").
struct ParsedRunCommand
{
    std::optional<RunCommand> command;
    std::string error;
};
// An empty line is neither a command nor an error.
ParsedRunCommand parseRunCommand(std::string_view line);

// The arguments after the program name.
CommandLine parseCommandLine(const std::vector<std::string>& args);

std::string helpText();

// Decimal digits only, within [min, max].
std::optional<long long> parseNumber(std::string_view text, long long min, long long max);

} // namespace quor::sim
