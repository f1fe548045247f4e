/*
 * Checks how command-line arguments, and the commands given while the simulator runs, turn into
 * settings or error texts. Accepted command lines are judged by a predicate on the parsed result,
 * refused ones by a piece of the error. The accepted ones also tie the parser to the help text,
 * which must name each long option they use. Run commands go through parseRunCommand, which gives
 * either a command or an error, and for a blank line neither.
 */
#include "SimOptions.h"

#include <gtest/gtest.h>

#include <functional>

using namespace quor;
using namespace quor::sim;

TEST(SimOptions, DefaultsMatchWhatTheAppExpects)
{
    // The expected values are written out instead of being taken from SynthSettings or
    // FaultSettings, so a default changed there shows up here.
    const auto line = parseCommandLine({});
    ASSERT_EQ(line.mode, CommandLine::Mode::run);
    EXPECT_EQ(line.sim.synth.deviceId, 17);
    EXPECT_EQ(line.sim.portName, "Quor Sim");
    EXPECT_EQ(line.sim.inputPortName(), "Quor Sim In");
    EXPECT_EQ(line.sim.synth.softwareVersion, 0x0105);
    EXPECT_EQ(line.sim.faults.failAt, 0u);
    EXPECT_EQ(line.sim.faults.silentFrom, 0u);
    EXPECT_EQ(line.sim.faults.unacknowledgedFrom, 0u);
    EXPECT_EQ(line.sim.faults.ackCopies, 1u);
    EXPECT_FALSE(line.sim.faults.eachUpdate);
    // Unset is not the same as device 0, which --ack-device 0 asks for.
    EXPECT_FALSE(line.sim.faults.ackDevice);
}

TEST(SimOptions, ValuesAreTaken)
{
    struct Case
    {
        std::vector<std::string> args;
        // A predicate, because the options land in fields of different types and some cases look
        // at two or three fields at once.
        std::function<bool(const CommandLine&)> holds;
    };
    // Version parts are hex and need no padding: 2.0a gives 0x020A, and v1.5 gives 0x0105, not
    // 0x0150. Device numbers are decimal. A value may follow as the next argument or after an
    // equals sign, and a release may be a name in either case or a number. --fail-at without
    // --status leaves the status at 1.
    const Case cases[] = {
        {{"--device", "0"}, [](const auto& l) { return l.sim.synth.deviceId == 0; }},
        {{"--device=31"}, [](const auto& l) { return l.sim.synth.deviceId == 31; }},
        {{"--software", "2.0a"}, [](const auto& l) { return l.sim.synth.softwareVersion == 0x020A; }},
        {{"--software", "v1.5"}, [](const auto& l) { return l.sim.synth.softwareVersion == 0x0105; }},
        {{"--software", "FF.FF"}, [](const auto& l) { return l.sim.synth.softwareVersion == 0xFFFF; }},
        {{"--panel", "1.2"}, [](const auto& l) { return l.sim.synth.panelVersion == 0x0102; }},
        {{"--fpga", "2a"}, [](const auto& l) { return l.sim.synth.fpgaVersion == 0x002A; }},
        {{"--fpga", "FFFF"}, [](const auto& l) { return l.sim.synth.fpgaVersion == 0xFFFF; }},
        {{"--release", "dev"}, [](const auto& l) { return l.sim.synth.releaseKind == release::dev; }},
        {{"--release", "BETA"}, [](const auto& l) { return l.sim.synth.releaseKind == release::beta; }},
        {{"--release", "7"}, [](const auto& l) { return l.sim.synth.releaseKind == 7; }},
        {{"--serial", "01234567890"},
         [](const auto& l) { return l.sim.synth.serial == SerialNumber{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}; }},
        {{"--name", "quor sim 2"},
         [](const auto& l)
         { return l.sim.portName == "quor sim 2" && l.sim.inputPortName() == "quor sim 2 In"; }},
        {{"--log", "/tmp/x.log", "--echo"},
         [](const auto& l) { return l.sim.logPath == "/tmp/x.log" && l.sim.echo; }},
        {{"--sent", "/tmp/sent.syx"}, [](const auto& l) { return l.sim.sentPath == "/tmp/sent.syx"; }},
        {{"--dump-after", "500"},
         [](const auto& l) { return l.sim.dumpAfter == std::chrono::milliseconds(500); }},
        {{"--fail-at", "3", "--status", "9"},
         [](const auto& l) { return l.sim.faults.failAt == 3 && l.sim.faults.failStatus == 9; }},
        {{"--fail-at", "3"}, [](const auto& l) { return l.sim.faults.failStatus == 1; }},
        {{"--silent-from", "4"}, [](const auto& l) { return l.sim.faults.silentFrom == 4; }},
        {{"--ack-delay=250"},
         [](const auto& l) { return l.sim.faults.ackDelay == std::chrono::milliseconds(250); }},
        {{"--duplicate-acks"}, [](const auto& l) { return l.sim.faults.ackCopies == 2; }},
        {{"--ack-copies", "5"}, [](const auto& l) { return l.sim.faults.ackCopies == 5; }},
        {{"--no-acks-from", "2", "--every-update"},
         [](const auto& l) { return l.sim.faults.unacknowledgedFrom == 2 && l.sim.faults.eachUpdate; }},
        {{"--slot-dump-per-ack"}, [](const auto& l) { return l.sim.faults.slotDumpBeforeAck; }},
        {{"--ack-device", "0"}, [](const auto& l) { return l.sim.faults.ackDevice == std::uint8_t{0}; }},
        {{"--din"}, [](const auto& l) { return l.sim.faults.dinPacing; }},
        {{"--restart", "2500"},
         [](const auto& l)
         {
             // One option has to set both the mode and the time.
             return l.sim.synth.afterUpdate == SynthSettings::AfterUpdate::restart &&
                    l.sim.synth.restartTime == std::chrono::milliseconds(2500);
         }},
        {{"--shut-down", "--keep-old-version"},
         [](const auto& l) {
             // The two options are independent and end up in different structs: one in the synth's
             // settings, the other among the faults.
             return l.sim.synth.afterUpdate == SynthSettings::AfterUpdate::shutDown &&
                    l.sim.faults.keepsOldVersion;
         }},
        {{"--raw-midi", "hw:1,0"}, [](const auto& l) { return l.sim.rawMidiDevice == "hw:1,0"; }},
        {{"--expect-firmware", "f.syx", "--exit-after-firmware"},
         [](const auto& l) { return l.sim.expectFirmwarePath == "f.syx" && l.sim.exitAfterFirmware; }},
        {{"--make-update-file", "out.syx", "--version", "1.7f", "--messages", "0", "--body", "8191"},
         [](const auto& l)
         {
             // The edges of the ranges: no data messages leaves just a start and an end message,
             // and 8191 is the largest body, 8192 being refused further down. Minor 7F is the
             // highest that fits in a byte below 0x80.
             return l.mode == CommandLine::Mode::makeUpdateFile && l.updateFilePath == "out.syx" &&
                    l.updateFile.version == FirmwareVersion{1, 0x7F} && l.updateFile.dataMessages == 0 &&
                    l.updateFile.bodySize == 8191;
         }},
        {{"--make-update-file", "out.syx"},
         [](const auto& l)
         {
             return l.updateFile.version == FirmwareVersion{1, 0x10} && l.updateFile.dataMessages == 16 &&
                    l.updateFile.bodySize == 256;
         }},
    };
    const auto help = helpText();
    for (const auto& [args, holds] : cases)
    {
        const auto line = parseCommandLine(args);
        // Ends the test on a refused line, since the predicate would then judge settings that were
        // never completed.
        ASSERT_NE(line.mode, CommandLine::Mode::error) << args[0] << ": " << line.error;
        EXPECT_TRUE(holds(line)) << args[0];
        for (const auto& arg : args)
        {
            // True only for arguments that begin with two dashes, so values such as 3 or hw:1,0
            // are not looked up in the help.
            if (arg.rfind("--", 0) == 0)
            {
                // Cuts --device=31 down to --device. Without an equals sign find returns npos, and
                // substr then keeps the whole argument.
                EXPECT_NE(help.find(arg.substr(0, arg.find('='))), std::string::npos)
                    << arg << " is not in --help";
            }
        }
    }
}

TEST(SimOptions, BadOptionsAreRefusedWithAReason)
{
    struct Case
    {
        std::vector<std::string> args;
        // A piece the message must contain, so a case can give just the option and leave the rest
        // of the wording free.
        std::string error;
    };
    // Numbers are tried just outside their range, such as device 32, body 4 and 1000001 messages;
    // the long --ack-delay does not even fit in 64 bits. Options that name a message refuse 0,
    // which in FaultSettings means never. --status 0 is refused because 0 is what an ordinary
    // acknowledgement carries, so the fault would not show. Other cases hold good values in a bad
    // combination, for example --version 1.10 without --make-update-file.
    const Case cases[] = {
        {{"--device", "32"}, "--device wants a whole number from 0 to 31, not '32'"},
        {{"--device", "-1"}, "--device wants"},
        {{"--device", "seventeen"}, "--device wants"},
        {{"--device"}, "--device needs a value"},
        {{"--software", "1"}, "--software wants MAJOR.MINOR in hex"},
        {{"--software", "1.234"}, "--software wants"},
        {{"--software", "g.00"}, "--software wants"},
        {{"--software", "1."}, "--software wants"},
        {{"--fpga", "12345"}, "--fpga wants"},
        {{"--fpga", ""}, "--fpga wants"},
        {{"--release", "gamma"}, "--release wants"},
        {{"--release", "128"}, "--release wants"},
        {{"--serial", "123"}, "--serial wants eleven decimal digits"},
        {{"--serial", "1234567890a"}, "--serial wants"},
        {{"--ack-device", "128"}, "--ack-device wants"},
        {{"--ack-delay", "99999999999999999999"}, "--ack-delay wants"},
        {{"--fail-at", "0"}, "--fail-at wants"},
        {{"--ack-copies", "0"}, "--ack-copies wants a whole number from 1 to 16"},
        {{"--no-acks-from", "0"}, "--no-acks-from wants"},
        {{"--duplicate-acks", "--ack-copies", "3"}, "--duplicate-acks does not go with --ack-copies"},
        {{"--fail-at", "2", "--status", "0"}, "--status wants"},
        {{"--status", "3"}, "--status goes with --fail-at only"},
        {{"--raw-midi", "hw:1,0", "--name", "X"}, "--name does not go with --raw-midi"},
        {{"--restart", "100", "--shut-down"}, "--restart does not go with --shut-down"},
        {{"--name", ""}, "--name wants a non-empty value"},
        {{"--echo=yes"}, "--echo takes no value"},
        {{"--device", "1", "--device", "2"}, "--device is given twice"},
        {{"--bogus"}, "unknown option --bogus"},
        {{"stray"}, "unexpected argument 'stray'"},
        {{"--version", "1.10"}, "--version goes with --make-update-file only"},
        {{"--make-update-file", "x", "--device", "3"}, "--device does not go with --make-update-file"},
        {{"--make-update-file", "x", "--version", "1.80"}, "--version wants"},
        {{"--make-update-file", "x", "--body", "4"}, "--body wants"},
        {{"--make-update-file", "x", "--body", "8192"}, "--body wants"},
        {{"--make-update-file", "x", "--messages", "1000001"}, "--messages wants"},
    };
    for (const auto& [args, error] : cases)
    {
        const auto line = parseCommandLine(args);
        ASSERT_EQ(line.mode, CommandLine::Mode::error) << args[0];
        EXPECT_NE(line.error.find(error), std::string::npos) << line.error;
    }
}

TEST(SimOptions, HelpWinsOverEverythingElse)
{
    // Device 99 alone would be refused, so this shows that a request for help outranks an error
    // found before it.
    EXPECT_EQ(parseCommandLine({"--device", "99", "--help"}).mode, CommandLine::Mode::help);
    EXPECT_EQ(parseCommandLine({"-h"}).mode, CommandLine::Mode::help);
}

TEST(SimRunCommands, DumpsOfAllOrSomeSlotsAndADamagedOne)
{
    using Kind = RunCommand::Kind;
    struct Case
    {
        const char* line;
        Kind kind;
        bool patch;
        // The slots to dump, both ends included. A first above last means no slots, as for patch,
        // which gives 1 and 0.
        std::size_t first, last;
    };
    // Extra spaces between words or at the ends, and a trailing carriage return, make no
    // difference. A single slot is a range with equal ends, and dump alone means the same as dump
    // all.
    const Case cases[] = {
        {"dump", Kind::dumps, true, 0, 127},         {"  dump all \r", Kind::dumps, true, 0, 127},
        {"patch", Kind::dumps, true, 1, 0},          {"slots", Kind::dumps, false, 0, 127},
        {"slots 0-15", Kind::dumps, false, 0, 15},   {"slots 127", Kind::dumps, false, 127, 127},
        {"bad-slot 5", Kind::badSlot, false, 5, 5},  {"quit", Kind::quit, false, 0, 0},
        {"shut  down", Kind::shutDown, false, 0, 0}, {"power on", Kind::powerOn, false, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        const auto parsed = parseRunCommand(c.line);
        // Must hold before the command is dereferenced below.
        ASSERT_TRUE(parsed.command) << parsed.error;
        EXPECT_EQ(parsed.command->kind, c.kind);
        // Only the dump kinds have a slot range, so the last three values in the other rows are
        // placeholders and are not compared.
        if (c.kind != Kind::dumps && c.kind != Kind::badSlot)
            continue;
        EXPECT_EQ(parsed.command->patch, c.patch);
        EXPECT_EQ(parsed.command->first, c.first);
        EXPECT_EQ(parsed.command->last, c.last);
    }
    // A reversed range is an error, not an empty one. Slot 128 is one past the last, and bad-slot
    // has no default slot.
    for (const char* bad :
         {"dump some", "slots 5-3", "slots 0-128", "slots x", "bad-slot", "bad-slot 200", "jump"})
    {
        const auto parsed = parseRunCommand(bad);
        EXPECT_FALSE(parsed.command) << bad;
        EXPECT_NE(parsed.error.find("unknown command"), std::string::npos) << bad;
    }
    // The command is quoted with its spaces squeezed and the carriage return gone. rfind from
    // position 0 matches only at the start, which leaves the text after the parenthesis free.
    EXPECT_EQ(parseRunCommand("  jump  high\r").error.rfind("unknown command 'jump high' (", 0), 0u);
    // A blank line gives no command and an empty error, so a caller can tell it from a mistake and
    // has nothing to report.
    EXPECT_FALSE(parseRunCommand(" \t").command);
    EXPECT_EQ(parseRunCommand(" \t").error, "");
}
