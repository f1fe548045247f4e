/*
 * Turns text into settings, both the arguments at start and the lines typed while running. Each
 * argument is looked up in a table whose entries check the value and write it into a CommandLine;
 * rules between options are tested after all have been read, so their order does not matter. Typed
 * lines are split into words and matched against a fixed set of commands. Neither parser prints or
 * throws on bad input: the error text travels back in the result.
 */
#include "SimOptions.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <set>

namespace quor::sim
{

// Plain text, not built from optionTable(): a range, option or command changed in the parsers has
// to be changed here by hand.
std::string helpText()
{
    return R"(quor-sim: a stand-in for the Quor synthesizer on virtual MIDI ports.

It answers Quor Manager over MIDI SysEx the way the instrument does: system
information, serial number, patch names, and firmware updates with an
acknowledgement per message. It sends patch and slot dumps when asked.
Use it to try the app without hardware, and in end-to-end tests.
Linux: it needs the ALSA sequencer (/dev/snd/seq).

Usage:
  quor-sim [OPTIONS]
  quor-sim --make-update-file OUT [--version V] [--messages N] [--body B]
  quor-sim --help

Trying the app:
  1. Start quor-sim. It makes the ports "Quor Sim" (the synth's MIDI out)
     and "Quor Sim In" (its MIDI in), and prints a line with "ready".
  2. Start quor-manager. It picks "Quor Sim" for "MIDI from Quor" and
     "Quor Sim In" for "MIDI to Quor" by itself; keep device ID 17.
  3. Type dump and Enter where quor-sim runs: it sends its edit buffer and
     128 slots, and the app asks for the slots' patch names.
  4. For a firmware update, make a file:
       quor-sim --make-update-file /tmp/quor-1.10.syx --version 1.10
     and load it on the app's firmware page. Afterwards the sim reports
     software version v1.10.

The synth:
  --device N         device ID, 0 to 31 (default 17). Only messages whose
                     byte 3 is N are answered, firmware messages included:
                     an update needs 17, the end message's device byte.
  --software V       software version, MAJOR.MINOR in hex as the app shows
                     it: 1.05, 2.0a (default 1.05). An update replaces it.
  --panel V          control panel firmware version (default 1.02)
  --fpga HHHH        FPGA build, one to four hex digits (default 2317)
  --release KIND     dev, beta or live, or a number 0 to 127 (default live)
  --serial DIGITS    serial number, eleven decimal digits
                     (default 10442000173)
  --restart MS       after an update's end message, restart: answer
                     nothing for MS milliseconds, then answer as before,
                     with the version of the firmware it took
  --shut-down        after an update's end message, shut down: answer
                     nothing until 'power on' is typed

Ports and records:
  --name NAME        output port NAME, input port "NAME In"
                     (default "Quor Sim")
  --raw-midi DEVICE  play the synth on a sound card's raw MIDI device
                     instead, such as the USB MIDI gadget's side in
                     tests/env/midi-env --usb (hw:1,0, given there as
                     $MIDI_ENV_GADGET_RAWMIDI); no ports of its own then
  --log FILE         write every message received to FILE, one line of hex
                     bytes each ("F0 3E 22 11 34 00 00 00 F7"), flushed at once
  --echo             print those lines on stdout as well
  --sent FILE        write every message it sends to FILE, byte for byte, one
                     after another (a .syx file), flushed at once
  --dump-after MS    send the dumps MS milliseconds after starting

Firmware faults. N counts firmware messages from 1, the first start message
since the sim started, on across updates, so a retry gets past the fault:
  --every-update     count N from each update's start message instead, so
                     every update meets the fault
  --fail-at N        acknowledge message N with a failure status; the
                     update then does not change the software version
  --status S         that status, 1 to 127 (default 1)
  --no-acks-from N   from message N on, acknowledge nothing, while requests
                     are still answered
  --silent-from N    from message N on, answer nothing at all, as if hung
  --ack-delay MS     wait MS milliseconds before each acknowledgement
  --ack-copies C     send every acknowledgement C times in a row, 1 to 16
  --duplicate-acks   the same as --ack-copies 2
  --slot-dump-per-ack
                     send a slot dump ahead of each acknowledgement, as when
                     the slot is changed on the instrument during an update
  --ack-device N     acknowledge with device byte N (0 to 127) instead of
                     the device ID
  --keep-old-version after a whole update, still run and report the old
                     software version, as if the update did not take
  --din              run at DIN MIDI speed, 3125 bytes per second: wait each
                     received message's time on the wire before answering,
                     and space out its own messages likewise

Checking a firmware transfer:
  --expect-firmware FILE
                     compare the firmware messages received, from the start
                     message to the end message, with this update file, byte
                     for byte. The outcome is printed after each end message
                     and decides the exit status.
  --exit-after-firmware
                     exit by itself once an end message has arrived

Making update files:
  --make-update-file OUT
                     write an update file to OUT and exit
  --version V        its version, MAJOR.MINOR in hex, each at most 7f
                     (default 1.10)
  --messages N       data messages, 0 to 1000000 (default 16)
  --body B           bytes between F0 and F7 of each data message,
                     5 to 8191 (default 256)

Lines it reads on stdin while running:
  dump, dump all     the edit buffer's patch dump, then all 128 slot dumps
                     (SIGUSR1 does the same)
  patch              the edit buffer's patch dump only
  slots              the 128 slot dumps only
  slots A-B          the slot dumps of slots A to B (0 to 127), or of slot A
                     alone with no -B
  bad-slot N         slot N's dump with a wrong checksum, which the app must
                     not take as received
  shut down          power off now: answer nothing until 'power on'
  power on           power on again (after --shut-down, a 'shut down', or
                     during a --restart's silence)
  quit               exit, as on SIGINT or SIGTERM

Exit status:
  0  stopped, and the firmware matched when --expect-firmware was given
  1  the ports could not be made, or the log file could not be written
  2  bad options
  3  the firmware received differs from the expected file
)";
}

namespace
{
// Reads one to maxDigits hex digits, with no sign, prefix or space. The callers ask for at most
// four, so the result is at most 0xFFFF and their casts lose nothing. "2317" gives 2, 35, 561 and
// then 8983, which is 0x2317.
std::optional<unsigned> parseHexDigits(std::string_view text, std::size_t maxDigits)
{
    if (text.empty() || text.size() > maxDigits)
        return std::nullopt;
    unsigned value = 0;
    for (const char c : text)
    {
        // The cast matters: a plain char may be negative, and isxdigit() is undefined for such
        // values.
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        const unsigned digit =
            std::isdigit(static_cast<unsigned char>(c))
                ? static_cast<unsigned>(c - '0')
                : static_cast<unsigned>(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
        value = value * 16 + digit;
    }
    return value;
}

// Works byte by byte, which is enough for the ASCII words it is compared with.
std::string lowerCase(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}
// "1.05", "v1.05", "2.0a": MAJOR.MINOR, one or two hex digits each.
std::optional<FirmwareVersion> parseVersion(std::string_view text)
{
    // At most one leading v is dropped, so a version can be typed the way the app shows it.
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V'))
        text.remove_prefix(1);
    // Splits at the first point. A second one lands in the minor part and is refused there as no
    // hex digit, as in "1.0.5". An empty part on either side is refused too.
    const auto point = text.find('.');
    if (point == std::string_view::npos)
        return std::nullopt;
    const auto major = parseHexDigits(text.substr(0, point), 2);
    const auto minor = parseHexDigits(text.substr(point + 1), 2);
    if (!major || !minor)
        return std::nullopt;
    // The parts are hex, not decimal: "1.10" has the minor byte 0x10, which is 16, and "1.5" is
    // the same version as "1.05".
    return FirmwareVersion{static_cast<std::uint8_t>(*major), static_cast<std::uint8_t>(*minor)};
}

// One to four hex digits.
std::optional<std::uint16_t> parseFpgaVersion(std::string_view text)
{
    const auto value = parseHexDigits(text, 4);
    if (!value)
        return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

// "dev", "beta", "live" in any case, or a number from 0 to 127.
std::optional<std::uint8_t> parseReleaseKind(std::string_view text)
{
    const auto lower = lowerCase(text);
    if (lower == "dev")
        return release::dev;
    if (lower == "beta")
        return release::beta;
    if (lower == "live")
        return release::live;
    // Reached only when the text is none of the three words. The range keeps the number within a
    // byte, so the cast is exact.
    if (const auto number = parseNumber(text, 0, 127))
        return static_cast<std::uint8_t>(*number);
    return std::nullopt;
}

// Exactly eleven decimal digits.
std::optional<SerialNumber> parseSerialNumber(std::string_view text)
{
    // The length is checked first, so the loop below can index text without going past its end.
    if (text.size() != serialNumberDigits)
        return std::nullopt;
    SerialNumber digits{};
    for (std::size_t i = 0; i < serialNumberDigits; ++i)
    {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return std::nullopt;
        // Stores the value of the digit, not its character: '7' becomes 7.
        digits[i] = static_cast<std::uint8_t>(text[i] - '0');
    }
    return digits;
}

} // namespace

// Takes digits only, so a sign, a space or a decimal point is refused and no result is ever
// negative. Leading zeros are fine, "042" being 42, but they count towards the eighteen digits.
// Both min and max are allowed values.
std::optional<long long> parseNumber(std::string_view text, long long min, long long max)
{
    // Eighteen digits cannot overflow a long long.
    if (text.empty() || text.size() > 18)
        return std::nullopt;
    long long value = 0;
    for (const char c : text)
    {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // Tested once the whole number is known; the length limit above has already ruled out overflow
    // on the way.
    if (value < min || value > max)
        return std::nullopt;
    return value;
}

namespace
{
// Says which kind of command line an option belongs to: running the synth, or writing an update
// file. parseCommandLine() uses it to refuse a mix of the two.
enum class Group
{
    run,
    make,
};

// One entry of the option table. apply checks the value and stores it in one go; for an option
// that takes no value it is called with an empty string, which it ignores.
struct Option
{
    Group group;
    bool takesValue;
    // Returns an error text for a value it refuses; empty when it took it.
    std::function<std::string(CommandLine&, const std::string&)> apply;
};

// Completes the description an option returns on refusal, as in "--ack-copies wants a whole number
// from 1 to 16, not '20'".
std::string wanted(const std::string& option, const std::string& what, const std::string& value)
{
    return option + " wants " + what + ", not '" + value + "'";
}

// An option whose value parse() turns into something for set(); what
// describes the values it takes.
template <typename Parse, typename Set> Option parsed(Group group, Parse parse, std::string what, Set set)
{
    // Everything is captured by value because the Option stays in the table long after the
    // arguments of this call are gone. The description must not be empty: an empty return means
    // the value was accepted.
    return {group, true,
            [=](CommandLine& line, const std::string& value) -> std::string
            {
                // set() runs only on a parsed value, so a refused one leaves the CommandLine
                // untouched.
                const auto result = parse(value);
                if (!result)
                    return what;
                set(line, *result);
                return {};
            }};
}

// The check and the error text come from the same two limits, so they cannot disagree.
template <typename Set> Option number(Group group, long long min, long long max, Set set)
{
    return parsed(
        group, [=](const std::string& value) { return parseNumber(value, min, max); },
        "a whole number from " + std::to_string(min) + " to " + std::to_string(max), set);
}

// Refuses an empty value, as in "--log=", which would otherwise look the same as a path or name
// that was never set.
template <typename Set> Option text(Group group, Set set)
{
    return parsed(
        group, [](const std::string& value) { return value.empty() ? std::nullopt : std::optional(value); },
        "a non-empty value", set);
}

// For options that take no value. It cannot refuse, so it always returns the empty text that means
// success.
template <typename Set> Option flag(Group group, Set set)
{
    return {group, false,
            [=](CommandLine& line, const std::string&) -> std::string
            {
                set(line);
                return {};
            }};
}

// Packs the major byte above the minor one: 2.0a becomes 0x020A.
std::uint16_t versionValue(FirmwareVersion version)
{
    return static_cast<std::uint16_t>(version.major << 8 | version.minor);
}

// Maps each option, dashes included, to its entry. The table is built on the first call and kept
// until the program ends, so the reference stays valid.
const std::map<std::string, Option>& optionTable()
{
    using ms = std::chrono::milliseconds;
    using L = CommandLine;
    // These are constexpr so that the lambda below, which captures nothing, can still use them.
    constexpr auto run = Group::run;
    constexpr auto make = Group::make;
    static const auto table = []
    {
        std::map<std::string, Option> table;

        table["--device"] = number(run, 0, sysex::maxDeviceId,
                                   [](L& l, long long v) { l.sim.synth.deviceId = static_cast<int>(v); });
        table["--software"] =
            parsed(run, parseVersion, "MAJOR.MINOR in hex, such as 1.05",
                   [](L& l, FirmwareVersion v) { l.sim.synth.softwareVersion = versionValue(v); });
        table["--panel"] =
            parsed(run, parseVersion, "MAJOR.MINOR in hex, such as 1.02",
                   [](L& l, FirmwareVersion v) { l.sim.synth.panelVersion = versionValue(v); });
        table["--fpga"] = parsed(run, parseFpgaVersion, "one to four hex digits, such as 2317",
                                 [](L& l, std::uint16_t v) { l.sim.synth.fpgaVersion = v; });
        table["--release"] = parsed(run, parseReleaseKind, "dev, beta, live or a number from 0 to 127",
                                    [](L& l, std::uint8_t v) { l.sim.synth.releaseKind = v; });
        table["--serial"] = parsed(run, parseSerialNumber, "eleven decimal digits",
                                   [](L& l, const SerialNumber& v) { l.sim.synth.serial = v; });
        table["--name"] = text(run, [](L& l, const std::string& v) { l.sim.portName = v; });
        table["--raw-midi"] = text(run, [](L& l, const std::string& v) { l.sim.rawMidiDevice = v; });
        table["--log"] = text(run, [](L& l, const std::string& v) { l.sim.logPath = v; });
        table["--echo"] = flag(run, [](L& l) { l.sim.echo = true; });
        table["--sent"] = text(run, [](L& l, const std::string& v) { l.sim.sentPath = v; });
        table["--dump-after"] = number(run, 0, 3'600'000, [](L& l, long long v) { l.sim.dumpAfter = ms(v); });
        table["--fail-at"] =
            number(run, 1, 1'000'000'000,
                   [](L& l, long long v) { l.sim.faults.failAt = static_cast<std::size_t>(v); });
        // Writes only the status; whether there is a message to fail is decided by --fail-at, and
        // parseCommandLine() refuses this option without it.
        table["--status"] = number(
            run, 1, 127, [](L& l, long long v) { l.sim.faults.failStatus = static_cast<std::uint8_t>(v); });
        table["--silent-from"] =
            number(run, 1, 1'000'000'000,
                   [](L& l, long long v) { l.sim.faults.silentFrom = static_cast<std::size_t>(v); });
        table["--ack-delay"] =
            number(run, 0, 60'000, [](L& l, long long v) { l.sim.faults.ackDelay = ms(v); });
        table["--every-update"] = flag(run, [](L& l) { l.sim.faults.eachUpdate = true; });
        table["--no-acks-from"] =
            number(run, 1, 1'000'000'000,
                   [](L& l, long long v) { l.sim.faults.unacknowledgedFrom = static_cast<std::size_t>(v); });
        table["--ack-copies"] = number(
            run, 1, 16, [](L& l, long long v) { l.sim.faults.ackCopies = static_cast<std::size_t>(v); });
        // Writes the same field as --ack-copies, so the outcome of giving both would hang on their
        // order; parseCommandLine() refuses the pair.
        table["--duplicate-acks"] = flag(run, [](L& l) { l.sim.faults.ackCopies = 2; });
        table["--slot-dump-per-ack"] = flag(run, [](L& l) { l.sim.faults.slotDumpBeforeAck = true; });
        table["--ack-device"] = number(
            run, 0, 127, [](L& l, long long v) { l.sim.faults.ackDevice = static_cast<std::uint8_t>(v); });
        // Sets the behaviour as well as the time, so "--restart 0" still chooses a restart, just
        // one with no silence.
        table["--restart"] = number(run, 0, 3'600'000,
                                    [](L& l, long long v)
                                    {
                                        l.sim.synth.afterUpdate = SynthSettings::AfterUpdate::restart;
                                        l.sim.synth.restartTime = ms(v);
                                    });
        // Shares afterUpdate with --restart, which is why the two are not accepted together.
        table["--shut-down"] =
            flag(run, [](L& l) { l.sim.synth.afterUpdate = SynthSettings::AfterUpdate::shutDown; });
        table["--keep-old-version"] = flag(run, [](L& l) { l.sim.faults.keepsOldVersion = true; });
        table["--din"] = flag(run, [](L& l) { l.sim.faults.dinPacing = true; });
        table["--expect-firmware"] =
            text(run, [](L& l, const std::string& v) { l.sim.expectFirmwarePath = v; });
        table["--exit-after-firmware"] = flag(run, [](L& l) { l.sim.exitAfterFirmware = true; });
        // The one option that changes the mode. The other options of its group only fill in
        // updateFile and are refused without it.
        table["--make-update-file"] = text(make,
                                           [](L& l, const std::string& v)
                                           {
                                               l.mode = CommandLine::Mode::makeUpdateFile;
                                               l.updateFilePath = v;
                                           });
        // Both version bytes travel inside a SysEx message.
        table["--version"] = parsed(
            make,
            [](const std::string& v)
            {
                // parseVersion() lets each part go up to ff, but a data byte in a SysEx has its
                // top bit clear. So "1.80" is refused here, its minor byte being 128, while "1.7f"
                // passes.
                const auto version = parseVersion(v);
                return version && version->major <= 0x7F && version->minor <= 0x7F ? version : std::nullopt;
            },
            "MAJOR.MINOR in hex, each at most 7f, such as 1.10",
            [](L& l, FirmwareVersion v) { l.updateFile.version = v; });
        // The limits come from layout, which keeps the accepted range tied to the constants of the
        // file format.
        table["--messages"] =
            number(make, 0, static_cast<long long>(layout::maxDataMessages),
                   [](L& l, long long v) { l.updateFile.dataMessages = static_cast<std::size_t>(v); });
        table["--body"] = number(
            make, static_cast<long long>(layout::minBodySize), static_cast<long long>(layout::maxBodySize),
            [](L& l, long long v) { l.updateFile.bodySize = static_cast<std::size_t>(v); });
        return table;
    }();
    return table;
}

// Starts from a fresh CommandLine, so nothing set by the options read before the error gets out
// with it.
CommandLine failure(std::string error)
{
    CommandLine line;
    line.mode = CommandLine::Mode::error;
    line.error = std::move(error);
    return line;
}
} // namespace

// Goes through the arguments once and stops at the first error. The search for help looks at every
// argument, even one standing where a value belongs: "--log --help" shows the help.
CommandLine parseCommandLine(const std::vector<std::string>& args)
{
    // Help wins over everything else on the line, bad options included.
    if (std::any_of(args.begin(), args.end(), [](const auto& arg) { return arg == "--help" || arg == "-h"; }))
    {
        CommandLine help;
        help.mode = CommandLine::Mode::help;
        return help;
    }

    const auto& table = optionTable();
    CommandLine line;
    std::set<std::string> seen;
    // The first option met from each group, kept so that an error about mixing them can name one
    // that was typed.
    std::string firstRunOption, firstMakeOption;

    for (std::size_t i = 0; i < args.size(); ++i)
    {
        std::string name = args[i];
        std::optional<std::string> value;
        // Splits "--name=value" at the first equals sign, so the value may hold more of them:
        // "--log=a=b" gives the value "a=b". Arguments that do not begin with two dashes are left
        // whole.
        if (const auto equals = name.find('='); name.rfind("--", 0) == 0 && equals != std::string::npos)
        {
            // Copied before name is cut short. An empty value after the sign still counts as
            // given, so "--log=" does not swallow the next argument.
            value = name.substr(equals + 1);
            name.resize(equals);
        }

        const auto found = table.find(name);
        if (found == table.end())
            return failure(name.rfind("-", 0) == 0 ? "unknown option " + name
                                                   : "unexpected argument '" + name + "'");
        const auto& option = found->second;
        // The name has lost its value by now, so "--log=a --log b" counts as the same option
        // twice.
        if (!seen.insert(name).second)
            return failure(name + " is given twice");

        if (option.takesValue && !value)
        {
            if (i + 1 == args.size())
                return failure(name + " needs a value");
            // Takes the next argument whatever it looks like and steps over it, so it is not read
            // as an option in the next round.
            value = args[++i];
        }
        else if (!option.takesValue && value)
        {
            return failure(name + " takes no value");
        }

        // A refusal can only come from an option that takes a value, as flag() never gives one, so
        // value is set whenever it is read here.
        if (const auto refusal = option.apply(line, value.value_or("")); !refusal.empty())
            return failure(wanted(name, refusal, *value));
        auto& first = option.group == Group::run ? firstRunOption : firstMakeOption;
        if (first.empty())
            first = name;
    }

    // Checked after the loop because the mode may be set by the last argument: "--version 1.10
    // --make-update-file out.syx" is as good as the other way round.
    if (line.mode == CommandLine::Mode::makeUpdateFile && !firstRunOption.empty())
        return failure(firstRunOption + " does not go with --make-update-file");
    if (line.mode != CommandLine::Mode::makeUpdateFile && !firstMakeOption.empty())
        return failure(firstMakeOption + " goes with --make-update-file only");
    // From here on the pairs are judged by whether an option was typed, not by its value, so
    // "--ack-copies 2" next to --duplicate-acks is refused although they agree.
    if (seen.contains("--duplicate-acks") && seen.contains("--ack-copies"))
        return failure("--duplicate-acks does not go with --ack-copies");
    if (seen.contains("--status") && !seen.contains("--fail-at"))
        return failure("--status goes with --fail-at only");
    if (seen.contains("--restart") && seen.contains("--shut-down"))
        return failure("--restart does not go with --shut-down");
    if (seen.contains("--raw-midi") && seen.contains("--name"))
        return failure("--name does not go with --raw-midi, which makes no ports");
    return line;
}

// Reads one typed line. Words are matched exactly, in lower case, and a word too many makes the
// whole line unknown. The result holds either a command or an error text, and for a blank line it
// is left at its defaults.
ParsedRunCommand parseRunCommand(std::string_view line)
{
    const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    // Views into line, not copies, so they are good only as long as the caller's text is; the
    // result keeps none of them.
    std::vector<std::string_view> words;
    // The loop has no step of its own: the two inner loops move i on, past the spaces and then
    // past the word.
    for (std::size_t i = 0; i < line.size();)
    {
        while (i < line.size() && isSpace(line[i]))
            ++i;
        const auto start = i;
        while (i < line.size() && !isSpace(line[i]))
            ++i;
        // False only for spaces at the end of the line, which have no word after them.
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    if (words.empty())
        return {};

    const auto unknown = [&]
    {
        // Put together again with single spaces, so tabs and repeated spaces do not show up in the
        // message.
        std::string typed;
        for (const auto& word : words)
            typed += (typed.empty() ? "" : " ") + std::string(word);
        return ParsedRunCommand{std::nullopt, "unknown command '" + typed +
                                                  "' (dump, dump all, patch, slots, slots A-B, bad-slot N, "
                                                  "shut down, power on or quit)"};
    };
    // Gives a slot number from 0 to the last slot, or nothing for any other text, an empty one
    // included.
    const auto slot = [](std::string_view text) { return parseNumber(text, 0, slotCount - 1); };
    const auto& verb = words[0];
    constexpr auto all = slotCount - 1;
    // The flag asks for the edit buffer, and the two numbers are the first and the last slot, both
    // included.
    if (verb == "dump" && (words.size() == 1 || (words.size() == 2 && words[1] == "all")))
        return {RunCommand{RunCommand::Kind::dumps, true, 0, all}, {}};
    // First 1 and last 0 make an empty range, so the edit buffer goes out with no slots after it.
    if (verb == "patch" && words.size() == 1)
        return {RunCommand{RunCommand::Kind::dumps, true, 1, 0}, {}};
    if (verb == "quit" && words.size() == 1)
        return {RunCommand{RunCommand::Kind::quit}, {}};
    if (words.size() == 2 && verb == "shut" && words[1] == "down")
        return {RunCommand{RunCommand::Kind::shutDown}, {}};
    if (words.size() == 2 && verb == "power" && words[1] == "on")
        return {RunCommand{RunCommand::Kind::powerOn}, {}};
    if (verb == "slots" && words.size() == 1)
        return {RunCommand{RunCommand::Kind::dumps, false, 0, all}, {}};
    if (verb == "slots" && words.size() == 2)
    {
        // With no dash, find() gives npos and substr(0, npos) is the whole word, so "7" is read as
        // first and used again as last.
        const auto dash = words[1].find('-');
        const auto first = slot(words[1].substr(0, dash));
        const auto last = dash == std::string_view::npos ? first : slot(words[1].substr(dash + 1));
        // Refuses "5-" and "-5" for their empty half, "1-2-3" because "2-3" is no number, and
        // "5-3" for its order. "4-4" is fine and means one slot.
        if (!first || !last || *first > *last)
            return unknown();
        return {RunCommand{RunCommand::Kind::dumps, false, static_cast<std::size_t>(*first),
                           static_cast<std::size_t>(*last)},
                {}};
    }
    if (verb == "bad-slot" && words.size() == 2)
    {
        const auto n = slot(words[1]);
        // One slot only, so a range such as "3-5" is refused, and the command carries the number
        // as both first and last.
        if (!n)
            return unknown();
        return {RunCommand{RunCommand::Kind::badSlot, false, static_cast<std::size_t>(*n),
                           static_cast<std::size_t>(*n)},
                {}};
    }
    // Also reached by a known verb with the wrong number of words: "slots 0 - 5" is four words and
    // matches nothing above.
    return unknown();
}

} // namespace quor::sim
