/*
 * Turns the program's arguments into one Decision and supplies the texts, port choice and exit
 * statuses that go with it. decide walks the words once, refusing repeats and clashing commands as
 * it meets them, then checks the combinations that depend on the whole line. The other functions
 * keep no state: they work on their arguments alone, so they can be called in any order. Nothing
 * here prints, opens a port or exits; results go back to the caller as values.
 */
#include "core/CommandLine.h"

#include "core/SysEx.h"
#include "core/TransferLoop.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace quor::commandline
{

namespace
{
// The message already ends in a line break and carries the program's name, so it can be printed as
// it is.
Decision refuse(const std::string& what)
{
    Decision decision;
    decision.action = Decision::Action::refuse;
    decision.error = "quor-manager: " + what + "\nTry 'quor-manager --help'.\n";
    return decision;
}

// The length and digit checks come before std::stoi, which would otherwise throw on text such as
// "x" or on a number too large for int. Signs and blanks are refused; "07" gives 7, while "007" is
// too long.
std::optional<int> parseDeviceId(const std::string& text)
{
    if (text.empty() || text.size() > 2 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
        return std::nullopt;
    const int value = std::stoi(text);
    if (value > sysex::maxDeviceId)
        return std::nullopt;
    return value;
}

// Five digits are enough for 86400 and always fit an int, so std::stoi cannot throw here. "0" and
// "86401" fail the range check, and "00060" gives 60.
std::optional<int> parseSeconds(const std::string& text)
{
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
        return std::nullopt;
    const int value = std::stoi(text);
    if (value < 1 || value > maxReceiveSeconds)
        return std::nullopt;
    return value;
}

// showHistory is left out because decide refuses it beside anything else before it asks this.
bool isCommand(Decision::Action action)
{
    return action == Decision::Action::listPorts || action == Decision::Action::showInfo ||
           action == Decision::Action::update || action == Decision::Action::receiveDumps;
}
} // namespace

Decision decide(const std::vector<std::string>& args)
{
    Decision decision;
    std::vector<std::string> seen; // options and commands so far, for repeats and combinations
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        std::string name = args[i];
        std::optional<std::string> attached; // the value after '=', if any
        // Only words with two dashes are split, and at the first '=': "--in=a=b" gives the name
        // "--in" and the value "a=b". "-y=1" stays whole and is refused as unknown.
        if (name.rfind("--", 0) == 0)
            if (const auto equals = name.find('='); equals != std::string::npos)
            {
                attached = name.substr(equals + 1);
                name.resize(equals);
            }
        const auto takesNoValue = [&]() -> std::optional<Decision>
        {
            if (attached)
                return refuse("option '" + name + "' takes no value");
            return std::nullopt;
        };
        // The option's value: after '=', or the next word unless that is an option itself.
        const auto value = [&]() -> std::optional<std::string>
        {
            if (attached)
                return attached;
            // Advancing i here keeps the loop from reading the value as an option of its own. A
            // value that itself begins with two dashes can be given only after '='.
            if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0)
                return args[++i];
            return std::nullopt;
        };

        if (name == "--help" || name == "-h" || name == "--version" || name == "-V")
        {
            if (auto refused = takesNoValue())
                return *refused;
            // A fresh Decision drops whatever earlier options had set, so "--info --help" just
            // prints the help.
            Decision prints;
            prints.action =
                name == "--help" || name == "-h" ? Decision::Action::showHelp : Decision::Action::showVersion;
            return prints;
        }

        const bool known = name == "--list-ports" || name == "--info" || name == "--update" ||
                           name == "--history" || name == "--in" || name == "--out" ||
                           name == "--device-id" || name == "--yes" || name == "-y" ||
                           name == "--receive-dumps" || name == "--seconds";
        if (!known)
        {
            // A lone "-" is reported as an unexpected argument, not as an option. Both messages
            // quote the word as typed, with any '=' part.
            if (name.size() > 1 && name[0] == '-')
                return refuse("unknown option '" + args[i] + "'");
            return refuse("unexpected argument '" + args[i] + "'");
        }
        // Folding the short form into the long one makes "-y --yes" count as a repeat.
        const std::string canonical = name == "-y" ? "--yes" : name;
        if (std::find(seen.begin(), seen.end(), canonical) != seen.end())
            return refuse("option '" + canonical + "' given twice");

        // openWindow stands here for an option that is not a command, such as --in; isCommand is
        // false for it.
        Decision::Action command = Decision::Action::openWindow;
        if (canonical == "--list-ports")
            command = Decision::Action::listPorts;
        else if (canonical == "--info")
            command = Decision::Action::showInfo;
        else if (canonical == "--update")
            command = Decision::Action::update;
        else if (canonical == "--receive-dumps")
            command = Decision::Action::receiveDumps;
        else if (canonical == "--history")
            command = Decision::Action::showHistory;
        // The first half catches --history after another option, the second catches anything after
        // --history. This relies on the current option not being in seen yet.
        if ((command == Decision::Action::showHistory && !seen.empty()) ||
            decision.action == Decision::Action::showHistory)
            return refuse("--history takes no other option");
        // decision.action still holds the earlier command, so a second one is refused in either
        // order. "--info --update f" gets the message naming three commands, "--info
        // --receive-dumps f" the one about --receive-dumps.
        if (isCommand(command) && isCommand(decision.action))
        {
            if (command == Decision::Action::receiveDumps ||
                decision.action == Decision::Action::receiveDumps)
                return refuse("option '--receive-dumps' goes with no other command");
            return refuse("only one of --list-ports, --info and --update at a time");
        }
        seen.push_back(canonical);

        if (canonical == "--list-ports" || canonical == "--info" || canonical == "--history" ||
            canonical == "--yes")
        {
            if (auto refused = takesNoValue())
                return *refused;
            if (canonical == "--yes")
                decision.confirmed = true;
            else
                decision.action = command;
            continue;
        }
        const auto given = value();
        // An empty value, as in "--in=", is refused because an empty name means "no name given" to
        // pickPort and would quietly choose a default port.
        if (!given || given->empty())
            return refuse("option '" + canonical + "' needs a value");
        if (canonical == "--update")
        {
            decision.action = command;
            decision.updateFile = *given;
        }
        else if (canonical == "--receive-dumps")
        {
            decision.action = command;
            decision.dumpsFile = *given;
        }
        else if (canonical == "--seconds")
        {
            decision.seconds = parseSeconds(*given);
            if (!decision.seconds)
                return refuse("seconds '" + *given + "' is not a whole number from 1 to " +
                              std::to_string(maxReceiveSeconds));
        }
        else if (canonical == "--in")
            decision.inputName = *given;
        else if (canonical == "--out")
            decision.outputName = *given;
        else if (const auto id = parseDeviceId(*given))
            decision.deviceId = *id;
        else
            return refuse("device ID '" + *given + "' is not a number from 0 to 31");
    }

    // These checks wait until the loop is over because options may come before their command:
    // "--seconds 5 --receive-dumps f" is accepted.
    const auto has = [&](const char* option)
    { return std::find(seen.begin(), seen.end(), option) != seen.end(); };
    if (has("--seconds") && decision.action != Decision::Action::receiveDumps)
        return refuse("option '--seconds' goes with --receive-dumps only");
    // The --seconds check above has already returned for that option, so the one named here is
    // --in, --out, --device-id or --yes.
    if (decision.action == Decision::Action::openWindow && !seen.empty())
        return refuse("option '" + seen.front() + "' goes with --info or --update");
    // The command itself is one entry in seen, so more than one means something came with it.
    if (decision.action == Decision::Action::listPorts && seen.size() > 1)
        return refuse("--list-ports takes no other option");
    if ((decision.action == Decision::Action::showInfo ||
         decision.action == Decision::Action::receiveDumps) &&
        has("--yes"))
        return refuse("option '--yes' goes with --update only");
    return decision;
}

// The numbers in this text are written by hand: the default device ID, the limit for --seconds and
// the exit statuses must be kept in step with Decision::deviceId, maxReceiveSeconds and the status
// constants.
std::string helpText()
{
    return "Usage: quor-manager [OPTION]\n"
           "       quor-manager --list-ports\n"
           "       quor-manager --history\n"
           "       quor-manager --info [--in NAME] [--out NAME] [--device-id N]\n"
           "       quor-manager --update FILE [--yes] [--in NAME] [--out NAME] [--device-id N]\n"
           "       quor-manager --receive-dumps FILE [--seconds N] [--in NAME] [--out NAME]\n"
           "                    [--device-id N]\n"
           "The desktop companion for the Quor synthesizer: system information and firmware\n"
           "updates over MIDI. Without an option it opens its window; a second start brings\n"
           "the open window to the front. The commands below run in the terminal, with no\n"
           "window and no display (over ssh too).\n"
           "\n"
           "  -h, --help        print this help and exit\n"
           "  -V, --version     print the version and exit\n"
           "  --list-ports      print the MIDI input and output ports and exit\n"
           "  --info            print the synth's system information and serial number\n"
           "  --update FILE     check the firmware update file FILE, ask, and send it to the\n"
           "                    synth; Ctrl+C, SIGTERM or SIGHUP stops it unless the end\n"
           "                    message has gone\n"
           "  -y, --yes         send the update without asking\n"
           "  --history         print the history of firmware updates, one line each\n"
           "  --receive-dumps FILE\n"
           "                    record what the synth sends from its own menu (patch and\n"
           "                    slot dumps, and the patch names asked for each slot) into\n"
           "                    the .syx file FILE, byte for byte in the order it arrived,\n"
           "                    until Ctrl+C, SIGTERM or SIGHUP\n"
           "  --seconds N       stop recording after N seconds (1 to 86400)\n"
           "  --in NAME         the input port on which the synth's messages arrive\n"
           "  --out NAME        the output port that reaches the synth\n"
           "                    (default for both: the first port whose name contains \"Quor\")\n"
           "  --device-id N     the synth's SysEx device ID, 0 to 31 (default 17)\n"
           "\n"
           "The window needs a graphical display (X11: DISPLAY); on Linux the MIDI ports\n"
           "are the ALSA sequencer's (/dev/snd/seq).\n"
           "Exit status: 0 done, 1 the window could not be opened, 2 a bad command line,\n"
           "3 no MIDI port to use, 4 no reply from the synth, 5 the file was refused,\n"
           "6 the update was not confirmed, 7 stopped before the end message (the synth\n"
           "keeps its firmware), 8 the synth stopped acknowledging, 9 the update failed,\n"
           "10 what was received could not be written to the file.\n";
}

std::string versionLine(std::string_view version)
{
    return "quor-manager " + std::string(version) + "\n";
}

// A given name must match in full, including case, and there is no fall back to a Quor port when
// it is absent. Where several ports fit, the first in list order wins. The result is a copy, so it
// may outlive the list.
std::optional<ports::ListedPort> pickPort(const std::vector<ports::ListedPort>& listed,
                                          const std::string& name)
{
    const auto found =
        std::find_if(listed.begin(), listed.end(),
                     [&](const ports::ListedPort& port)
                     { return name.empty() ? ports::isQuorPortName(port.name) : port.name == name; });
    if (found == listed.end())
        return std::nullopt;
    return *found;
}

// An empty or blank answer is not a yes, so pressing Enter alone declines. " Yes\r\n" is trimmed
// and lowered to "yes" and accepted; "yes please" is not.
bool isYes(std::string_view answer)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!answer.empty() && blank(answer.front()))
        answer.remove_prefix(1);
    while (!answer.empty() && blank(answer.back()))
        answer.remove_suffix(1);
    std::string lower(answer);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == "y" || lower == "yes";
}

// A missing acknowledgement has no wording of its own here and is reported by its code, although
// updateStatus gives it a separate exit status.
std::string updateOutcomeText(int resultCode)
{
    if (resultCode == transfer::completed)
        return "Update was completed.\nIf Quor powered down, please power it up now.";
    if (resultCode == transfer::cancelled)
        return "Update was cancelled";
    char code[8];
    // Masking to the low byte keeps the code to two hex digits, which fit the buffer even for a
    // negative value: -1 prints as "ff".
    std::snprintf(code, sizeof code, "%02x", static_cast<unsigned>(resultCode & 0xFF));
    return std::string("Sorry, there was an error during the upgrade.\nThe error code returned was 0x") +
           code + "\n\nPlease check and try again.";
}

int updateStatus(int resultCode)
{
    switch (resultCode)
    {
    case transfer::completed:
        return status::done;
    case transfer::cancelled:
        return status::cancelled;
    case transfer::noAcknowledgement:
        return status::noAcknowledgement;
    // Any code without a case of its own counts as a failed update, so a new result code needs a
    // case here only if it is to have its own status.
    default:
        return status::updateFailed;
    }
}

std::string progressBar(double fraction, const std::string& text, int width)
{
    // NaN and values outside 0..1 are drawn as their nearest end.
    const double clamped = fraction >= 0.0 ? std::min(fraction, 1.0) : 0.0;
    // The lower limit must come before the cast, as a negative width would turn into a huge size.
    // A width of 0 draws one cell.
    const auto cells = static_cast<std::size_t>(std::max(width, 1));
    // Both the cells and the percentage are cut down, not rounded: at width 40, 0.999 gives 39
    // cells and 99%. As clamped is at most 1, filled never exceeds cells and the subtraction below
    // cannot wrap.
    const auto filled = static_cast<std::size_t>(clamped * static_cast<double>(cells));
    char percent[8];
    // Padding the number to three places keeps the text after it from shifting as the percentage
    // grows.
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(clamped * 100.0));
    // Appended piece by piece: one expression of string sums trips a false
    // overlap warning in some compilers.
    std::string bar;
    // The extra 10 covers the brackets, the spaces and the four characters of the percentage.
    bar.reserve(cells + text.size() + 10);
    bar.push_back('[');
    bar.append(filled, '#');
    bar.append(cells - filled, '.');
    bar.append("] ");
    bar.append(percent);
    if (!text.empty())
        bar.append("  ").append(text);
    return bar;
}

} // namespace quor::commandline
