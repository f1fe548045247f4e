/*
 * Pins down what the command line accepts, refuses and prints, from the typed words to the texts
 * and statuses given back. At the centre is decide(), which turns a list of words into a Decision
 * holding an action, an error text and the values given with a command. One table checks which
 * action or refusal comes out, a second checks the values of accepted lines, and a shorter test
 * covers receiving dumps. Help, port choice, the yes/no answer, update outcomes and the progress
 * bar are checked through functions of their own. The tests share no fixture, so they need no
 * order among themselves.
 */
#include "core/CommandLine.h"
#include "core/TransferLoop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quor::commandline;
using Action = Decision::Action;

// Each row goes through decide() alone, and both the action and the full error text must match.
// The rows also fix which complaint wins when several could apply: "--in Quor --out Quor" names
// --in, the first stray option. Short and long forms count as one option, so "-y --yes" is "given
// twice" and the text uses the long name. A following word that starts with two dashes is not
// taken as a value, so "--update --yes" lacks one, while "--device-id -1" gets as far as the range
// check.
TEST(CommandLine, DecidesBeforeAnyWindowWhatToDo)
{
    const struct
    {
        // The words after the program's name. No words at all opens the window, but one empty word
        // is an argument and is refused as ''.
        std::vector<std::string> args;
        Action action;
        // The exact text, with the hint line and the closing newline, so a change of wording must
        // be made here too. It is empty for every row that is not refused.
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
        {{"--list-ports"}, Action::listPorts, ""},
        {{"--info"}, Action::showInfo, ""},
        {{"--update", "u.syx"}, Action::update, ""},
        {{"--history"}, Action::showHistory, ""},
        {{"--history", "--info"},
         Action::refuse,
         "quor-manager: --history takes no other option\nTry 'quor-manager --help'.\n"},
        {{"--in", "x", "--history"},
         Action::refuse,
         "quor-manager: --history takes no other option\nTry 'quor-manager --help'.\n"},
        {{"--history=all"},
         Action::refuse,
         "quor-manager: option '--history' takes no value\nTry 'quor-manager --help'.\n"},
        // Help still wins when it comes first, and a command does not hide a later bad word.
        {{"--info", "--help"}, Action::showHelp, ""},
        {{"--info", "--bogus"},
         Action::refuse,
         "quor-manager: unknown option '--bogus'\nTry 'quor-manager --help'.\n"},
        {{"--update"},
         Action::refuse,
         "quor-manager: option '--update' needs a value\nTry 'quor-manager --help'.\n"},
        {{"--update="},
         Action::refuse,
         "quor-manager: option '--update' needs a value\nTry 'quor-manager --help'.\n"},
        {{"--update", "--yes"},
         Action::refuse,
         "quor-manager: option '--update' needs a value\nTry 'quor-manager --help'.\n"},
        {{"--info", "--in"},
         Action::refuse,
         "quor-manager: option '--in' needs a value\nTry 'quor-manager --help'.\n"},
        {{"--info", "--update", "u.syx"},
         Action::refuse,
         "quor-manager: only one of --list-ports, --info and --update at a time\nTry 'quor-manager "
         "--help'.\n"},
        {{"--info", "--info"},
         Action::refuse,
         "quor-manager: option '--info' given twice\nTry 'quor-manager --help'.\n"},
        {{"--update", "a.syx", "-y", "--yes"},
         Action::refuse,
         "quor-manager: option '--yes' given twice\nTry 'quor-manager --help'.\n"},
        {{"--info", "--device-id", "32"},
         Action::refuse,
         "quor-manager: device ID '32' is not a number from 0 to 31\nTry 'quor-manager --help'.\n"},
        {{"--info", "--device-id", "-1"},
         Action::refuse,
         "quor-manager: device ID '-1' is not a number from 0 to 31\nTry 'quor-manager --help'.\n"},
        {{"--info", "--device-id=1x"},
         Action::refuse,
         "quor-manager: device ID '1x' is not a number from 0 to 31\nTry 'quor-manager --help'.\n"},
        {{"--yes"},
         Action::refuse,
         "quor-manager: option '--yes' goes with --info or --update\nTry 'quor-manager --help'.\n"},
        {{"--in", "Quor", "--out", "Quor"},
         Action::refuse,
         "quor-manager: option '--in' goes with --info or --update\nTry 'quor-manager --help'.\n"},
        {{"--list-ports", "--in", "Quor"},
         Action::refuse,
         "quor-manager: --list-ports takes no other option\nTry 'quor-manager --help'.\n"},
        {{"--info", "--yes"},
         Action::refuse,
         "quor-manager: option '--yes' goes with --update only\nTry 'quor-manager --help'.\n"},
        {{"--info=now"},
         Action::refuse,
         "quor-manager: option '--info' takes no value\nTry 'quor-manager --help'.\n"},
        {{"--info", "extra"},
         Action::refuse,
         "quor-manager: unexpected argument 'extra'\nTry 'quor-manager --help'.\n"},
        {{"--receive-dumps", "m.syx"}, Action::receiveDumps, ""},
        {{"--receive-dumps=m.syx", "--seconds=86400"}, Action::receiveDumps, ""},
        {{"--receive-dumps"},
         Action::refuse,
         "quor-manager: option '--receive-dumps' needs a value\nTry 'quor-manager --help'.\n"},
        {{"--receive-dumps", "m.syx", "--info"},
         Action::refuse,
         "quor-manager: option '--receive-dumps' goes with no other command\nTry 'quor-manager --help'.\n"},
        {{"--update", "u.syx", "--receive-dumps", "m.syx"},
         Action::refuse,
         "quor-manager: option '--receive-dumps' goes with no other command\nTry 'quor-manager --help'.\n"},
        {{"--receive-dumps", "m.syx", "--yes"},
         Action::refuse,
         "quor-manager: option '--yes' goes with --update only\nTry 'quor-manager --help'.\n"},
        {{"--info", "--seconds", "5"},
         Action::refuse,
         "quor-manager: option '--seconds' goes with --receive-dumps only\nTry 'quor-manager --help'.\n"},
        {{"--seconds", "5"},
         Action::refuse,
         "quor-manager: option '--seconds' goes with --receive-dumps only\nTry 'quor-manager --help'.\n"},
        {{"--receive-dumps", "m.syx", "--seconds", "0"},
         Action::refuse,
         "quor-manager: seconds '0' is not a whole number from 1 to 86400\nTry 'quor-manager --help'.\n"},
        {{"--receive-dumps", "m.syx", "--seconds", "86401"},
         Action::refuse,
         "quor-manager: seconds '86401' is not a whole number from 1 to 86400\nTry 'quor-manager --help'.\n"},
        {{"--receive-dumps", "m.syx", "--seconds", "1.5"},
         Action::refuse,
         "quor-manager: seconds '1.5' is not a whole number from 1 to 86400\nTry 'quor-manager --help'.\n"},
    };
    for (const auto& c : cases)
    {
        // All rows fail at the same source lines, so the trace prints the words of the row at
        // fault.
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto decision = decide(c.args);
        // Expectations rather than assertions: a wrong row reports both its action and its text,
        // and the rows after it still run.
        EXPECT_EQ(decision.action, c.action);
        EXPECT_EQ(decision.error, c.error);
    }
}

TEST(CommandLine, HelpNamesEveryOptionAndVersionTheProgram)
{
    const auto help = helpText();
    // The list is kept by hand, so a new option has to be added here for its place in the help to
    // be checked. A missing one is named in the failure.
    for (const auto* option : {"--help", "-h", "--version", "-V", "--list-ports", "--info", "--update",
                               "--yes", "-y", "--in", "--out", "--device-id", "--receive-dumps", "--seconds"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    EXPECT_EQ(versionLine("1.0.1"), "quor-manager 1.0.1\n");
}

// Options may stand before or after their command, and a value may follow as the next word or
// after '='. Only the first '=' splits: "--update=x=y.syx" gives the file "x=y.syx".
TEST(CommandLine, TakesPortsDeviceIdAndConfirmationWithTheCommands)
{
    const struct
    {
        std::vector<std::string> args;
        // Empty means not given. The --receive-dumps row expects an empty file because its path is
        // not stored as the update file.
        std::string input, output, file;
        // 17 is what decide() fills in when no --device-id is given. The rows include both ends of
        // the accepted range, 0 and 31, and "07", which reads as 7.
        int deviceId;
        // True only in the rows with -y or --yes; an update without either is accepted but left
        // unconfirmed.
        bool confirmed;
    } cases[] = {
        {{"--info"}, "", "", "", 17, false},
        {{"--info", "--in", "Quor Sim", "--out=Quor Sim In", "--device-id", "0"},
         "Quor Sim",
         "Quor Sim In",
         "",
         0,
         false},
        {{"--device-id=31", "--update", "/tmp/a b.syx", "-y"}, "", "", "/tmp/a b.syx", 31, true},
        // A value is taken as it stands, a single dash or '=' included.
        {{"--update", "-", "--in", "a=b"}, "a=b", "", "-", 17, false},
        {{"--update=x=y.syx", "--yes", "--device-id", "07"}, "", "", "x=y.syx", 7, true},
        {{"--receive-dumps", "m.syx", "--in", "Quor Sim", "--device-id", "3"}, "Quor Sim", "", "", 3, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto d = decide(c.args);
        // The values are worth comparing only for an accepted line, so a refusal ends the test
        // here and prints its reason.
        ASSERT_NE(d.action, Action::refuse) << d.error;
        EXPECT_EQ(d.inputName, c.input);
        EXPECT_EQ(d.outputName, c.output);
        EXPECT_EQ(d.updateFile, c.file);
        EXPECT_EQ(d.deviceId, c.deviceId);
        EXPECT_EQ(d.confirmed, c.confirmed);
    }
}

TEST(CommandLine, ReceivingDumpsTakesItsFileAndHowLong)
{
    const auto untilStopped = decide({"--receive-dumps", "/tmp/m.syx"});
    EXPECT_EQ(untilStopped.dumpsFile, "/tmp/m.syx");
    // Without --seconds there is no time limit set. This cannot be mistaken for a given one, since
    // 0 is refused.
    EXPECT_FALSE(untilStopped.seconds);
    // Here --seconds precedes the command it belongs to, so whether the two go together can be
    // judged only after the later words are read.
    const auto timed = decide({"--seconds", "30", "--receive-dumps", "m.syx"});
    ASSERT_EQ(timed.action, Action::receiveDumps) << timed.error;
    EXPECT_EQ(timed.seconds, 30);
    EXPECT_EQ(timed.updateFile, "");
}

TEST(CommandLine, PicksTheNamedPortOrTheFirstQuorPort)
{
    // The order matters: a port without Quor in its name comes first, and two with it follow, so
    // taking simply the first entry would fail. "Quor Sim" is also the beginning of "Quor Sim In",
    // which tells whole names from prefixes.
    const std::vector<ports::ListedPort> listed{{"14:0", "Midi Through Port-0"},
                                                {"128:0", "Quor Sim"},
                                                {"129:0", "Quor Sim In"},
                                                {"20:0", "USB MIDI"}};
    EXPECT_EQ(pickPort(listed, ""), (ports::ListedPort{"128:0", "Quor Sim"}));
    EXPECT_EQ(pickPort(listed, "Quor Sim In"), (ports::ListedPort{"129:0", "Quor Sim In"}));
    EXPECT_EQ(pickPort(listed, "USB MIDI"), (ports::ListedPort{"20:0", "USB MIDI"}));
    // A name is matched whole: a part of one names no port.
    EXPECT_EQ(pickPort(listed, "USB"), std::nullopt);
    // With no name given and no Quor port listed, nothing is picked; another port is not used in
    // its place.
    EXPECT_EQ(pickPort({{"14:0", "Midi Through Port-0"}}, ""), std::nullopt);
    EXPECT_EQ(pickPort({}, "Quor Sim"), std::nullopt);
}

TEST(CommandLine, AnswersAndOutcomes)
{
    // Case and the white space around the answer do not count, so a line can be passed with its
    // line ending still on it.
    for (const auto* yes : {"y", "Y", "yes", " YES\n", "Yes\r\n"})
        EXPECT_TRUE(isYes(yes)) << yes;
    // An empty answer is a no, and so is anything beyond the exact word: "yess" and "y e s" do not
    // confirm.
    for (const auto* no : {"", "n", "no", "yess", "y e s", "ja"})
        EXPECT_FALSE(isYes(no)) << no;

    EXPECT_EQ(updateStatus(quor::transfer::completed), status::done);
    EXPECT_EQ(updateStatus(quor::transfer::cancelled), status::cancelled);
    EXPECT_EQ(updateStatus(quor::transfer::noAcknowledgement), status::noAcknowledgement);
    // Codes without a status of their own share updateFailed. 0xFA is left out of the list because
    // its text below is that of a cancelled update.
    for (const int code : {0x01, 0x7F, 0xF6, 0xF7, 0xF8, 0xF9, 0xFB, 0xFC, 0xFD})
        EXPECT_EQ(updateStatus(code), status::updateFailed) << code;

    // The firmware page's texts, code in two lower-case hex digits.
    EXPECT_EQ(updateOutcomeText(0x00),
              "Update was completed.\nIf Quor powered down, please power it up now.");
    EXPECT_EQ(updateOutcomeText(0xFA), "Update was cancelled");
    EXPECT_EQ(updateOutcomeText(0xFE), "Sorry, there was an error during the upgrade.\nThe error code "
                                       "returned was 0xfe\n\nPlease check and try "
                                       "again.");
    // The small code shows the padding: 5 is written 0x05, not 0x5.
    EXPECT_EQ(updateOutcomeText(0x05), "Sorry, there was an error during the upgrade.\nThe error code "
                                       "returned was 0x05\n\nPlease check and try "
                                       "again.");

    EXPECT_EQ(progressBar(0.0, "", 10), "[..........]   0%");
    // Of 10 cells, 0.42 fills 4. The percentage is padded to three places, so bars of one width
    // keep their columns, and the detail follows after two spaces; when it is empty, nothing
    // trails the percent sign.
    EXPECT_EQ(progressBar(0.42, "12 kBytes", 10), "[####......]  42%  12 kBytes");
    EXPECT_EQ(progressBar(1.0, "", 4), "[####] 100%");
    // Fractions outside 0 to 1 are held to the nearer end: 7.0 draws as 100% and -1.0 as 0%, so
    // the bar never outgrows its width.
    EXPECT_EQ(progressBar(7.0, "", 4), "[####] 100%");
    EXPECT_EQ(progressBar(-1.0, "", 4), "[....]   0%");
}
