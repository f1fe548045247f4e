/*
 * Pins down the text form of the firmware update history: one line per update, under a header
 * line. The tests share one sample entry and vary single fields of it, so a failure points at the
 * field that changed. They go from single lines, written and read back, to whole files: what to
 * append, when to set a file aside, and how a version confirmed later is filled in. All of it
 * works on strings in memory, so no test touches the disk.
 */
#include "core/UpdateHistory.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

using namespace quor;
using namespace quor::history;

namespace
{
// Two lowercase hex digits for each digest byte. The same text stands in the expected lines, where
// upper case would not read back.
constexpr const char* digestHex = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Leaves confirmed unset, which prints as "confirmed=-"; the table of changed lines searches for
// exactly that text.
Entry sample()
{
    Entry entry;
    entry.endedAt = Seconds(std::chrono::seconds(1799041777)); // 2027-01-04T05:49:37Z
    entry.resultCode = 0;
    // The second number prints as two hex digits: 0x09 gives v1.09, and 0x10 gives v1.10, not
    // v1.16.
    entry.before = {1, 0x09};
    entry.after = {1, 0x10};
    entry.serialNumber = "00012345678";
    entry.file.size = 153600;
    // Byte i comes from the two characters at 2 * i: for i = 0, "e3" becomes 0xE3. The digest must
    // not be longer than half the string, or this reads past its end.
    for (std::size_t i = 0; i < entry.file.digest.size(); ++i)
        entry.file.digest[i] =
            static_cast<std::uint8_t>(std::stoi(std::string(digestHex + 2 * i, 2), nullptr, 16));
    entry.fileName = "Quor v1.10.syx";
    return entry;
}

std::string tail()
{
    return std::string(" serial=00012345678 size=153600 sha256=") + digestHex + " file=\"Quor v1.10.syx\"";
}
} // namespace

// Each outcome, with and without a confirmed version and serial, written
// and read back to the same entry.
TEST(UpdateHistory, LinesForEachOutcomeReadBackAsWritten)
{
    // Code 0x00 has the word completed and 0xFA cancelled; the others print as error- with
    // lowercase hex. The last case has its own ending instead of tail(): an empty serial becomes
    // "-", quote and backslash gain a backslash, and the tab becomes \x09.
    const struct
    {
        std::uint8_t code;
        std::optional<FirmwareVersion> confirmed;
        std::string serial;
        std::string name;
        std::string line;
    } cases[] = {
        {0x00, FirmwareVersion{1, 0x10}, "00012345678", "Quor v1.10.syx",
         "2027-01-04T05:49:37Z outcome=completed before=v1.09 after=v1.10 confirmed=v1.10" + tail()},
        {0x00, std::nullopt, "00012345678", "Quor v1.10.syx",
         "2027-01-04T05:49:37Z outcome=completed before=v1.09 after=v1.10 confirmed=-" + tail()},
        {0xFA, std::nullopt, "00012345678", "Quor v1.10.syx",
         "2027-01-04T05:49:37Z outcome=cancelled before=v1.09 after=v1.10 confirmed=-" + tail()},
        {0x05, FirmwareVersion{1, 0x09}, "00012345678", "Quor v1.10.syx",
         "2027-01-04T05:49:37Z outcome=error-0x05 before=v1.09 after=v1.10 confirmed=v1.09" + tail()},
        {0xFE, std::nullopt, "", "a \"b\"\\c\td.syx",
         std::string("2027-01-04T05:49:37Z outcome=error-0xfe before=v1.09 after=v1.10 confirmed=- serial=- "
                     "size=153600 sha256=") +
             digestHex + " file=\"a \\\"b\\\"\\\\c\\x09d.syx\""},
    };
    for (const auto& c : cases)
    {
        auto entry = sample();
        entry.resultCode = c.code;
        entry.confirmed = c.confirmed;
        entry.serialNumber = c.serial;
        entry.fileName = c.name;
        // Writing and reading are each held against the literal line, so a mistake made alike in
        // both still shows.
        EXPECT_EQ(formatLine(entry), c.line);
        const auto parsed = parseLine(c.line);
        ASSERT_TRUE(std::holds_alternative<Entry>(parsed))
            << c.line << ": " << std::get<ForeignLine>(parsed).why;
        EXPECT_EQ(std::get<Entry>(parsed), entry) << c.line;
    }
}

// A line changed in any field, or cut anywhere, is reported, not half read.
TEST(UpdateHistory, ForeignLinesAreReportedByTheFieldThatIsWrong)
{
    const auto good = formatLine(sample());
    // Each change gives one field a spelling formatLine does not produce, and why is the name of
    // that field. For example, error-0x00 is refused because that code is written as completed,
    // and the 20-digit size exceeds what 64 bits hold.
    const struct
    {
        std::string from, to, why;
    } changes[] = {
        {"2027-01-04", "2027-02-30", "time"},
        {"T05:49:37Z", "T24:49:37Z", "time"},
        {"outcome=completed", "outcome=done", "outcome"},
        {"outcome=completed", "outcome=error-0x00", "outcome"},
        {"outcome=completed", "outcome=error-0xFA", "outcome"},
        {"before=v1.09", "before=v1.9", "before"},
        {"after=v1.10", "after=v001.10", "after"},
        {"confirmed=-", "confirmed=v1.1g", "confirmed"},
        {"serial=00012345678", "serial=0001234567", "serial"},
        {"size=153600", "size=-1", "size"},
        {"size=153600", "size=99999999999999999999", "size"},
        {"sha256=e3", "sha256=E3", "sha256"},
        {"file=\"Quor v1.10.syx\"", "file=\"Quor \"v1.10.syx\"", "file"},
        {"file=\"Quor v1.10.syx\"", "file=\"Quor v1.10.syx\\x4\"", "file"},
        {"file=\"Quor v1.10.syx\"", "file=Quor", "file"},
        {"file=\"Quor v1.10.syx\"", "file=\"Quor\tv1.10.syx\"", "file"},
    };
    for (const auto& change : changes)
    {
        auto line = good;
        const auto at = line.find(change.from);
        // Stops here if the sample no longer contains the text, since replace() would throw at
        // npos.
        ASSERT_NE(at, std::string::npos) << change.from;
        line.replace(at, change.from.size(), change.to);
        const auto parsed = parseLine(line);
        ASSERT_TRUE(std::holds_alternative<ForeignLine>(parsed)) << line;
        EXPECT_EQ(std::get<ForeignLine>(parsed).why, change.why) << line;
    }
    // Tries every proper prefix, from the empty line to the one that lacks just the closing quote.
    for (std::size_t size = 0; size < good.size(); ++size)
        EXPECT_TRUE(std::holds_alternative<ForeignLine>(parseLine(good.substr(0, size)))) << size;
    EXPECT_TRUE(std::holds_alternative<ForeignLine>(parseLine("PATH=/usr/bin:/bin")));
}

TEST(UpdateHistory, AppendKeepsAForeignOrCutFileAside)
{
    const auto entry = sample();
    // formatLine returns no line ending, so the newline is added here.
    const auto line = formatLine(entry) + "\n";
    const auto fresh = std::string(header) + "\n" + line;

    // nullopt stands for no file yet, so the text to write begins with the header.
    const auto none = planAppend(std::nullopt, entry);
    EXPECT_FALSE(none.moveAside);
    EXPECT_EQ(none.text, fresh);

    const auto ours = planAppend(fresh, entry);
    EXPECT_FALSE(ours.moveAside);
    EXPECT_EQ(ours.text, line);

    // In turn: no header, an unfinished extra line, a last line without its newline, and one byte
    // over the size limit. Appending after a missing newline would run two entries together.
    for (const std::string& foreign : {std::string("some notes\n"), fresh + "x",
                                       fresh.substr(0, fresh.size() - 1), std::string(maxFileSize + 1, '\n')})
    {
        const auto plan = planAppend(foreign, entry);
        EXPECT_TRUE(plan.moveAside);
        EXPECT_EQ(plan.text, fresh);
    }
    // Lines count from 1 and include the header: header 1, entry 2, "broken" 3. The good entry
    // before it is still returned.
    const auto contents = parseFile(fresh + "broken\n");
    EXPECT_EQ(contents.entries.size(), 1u);
    EXPECT_EQ(contents.firstForeignLine, 3u);
}

// The version confirmed later goes into the update's own line only.
TEST(UpdateHistory, ConfirmationFillsTheLastMatchingLine)
{
    // One neighbour differs only in time and the other only in serial number, so a match on either
    // alone would pick a wrong line. The other synth's line comes last, so taking the final line
    // fails too.
    auto older = sample();
    older.endedAt -= std::chrono::hours(24);
    auto other = sample();
    other.serialNumber = "99999999999";
    const auto ended = sample();
    const auto text = std::string(header) + "\n" + formatLine(older) + "\n" + formatLine(ended) + "\n" +
                      formatLine(other) + "\n";

    const auto confirmed = withConfirmed(text, ended, {1, 0x10});
    ASSERT_TRUE(confirmed);
    const auto contents = parseFile(*confirmed);
    ASSERT_EQ(contents.entries.size(), 3u);
    EXPECT_EQ(contents.entries[0], older);
    EXPECT_EQ(contents.entries[1].confirmed, (FirmwareVersion{1, 0x10}));
    EXPECT_EQ(contents.entries[2], other);

    // With no line for this update there is nothing to fill in, and the result is empty.
    EXPECT_FALSE(withConfirmed(std::string(header) + "\n" + formatLine(older) + "\n", ended, {1, 0x10}));

    // A file whose lines end in CR LF (edited on Windows) is ours, and keeps its line endings.
    const auto crlf = std::string(header) + "\r\n" + formatLine(ended) + "\r\n";
    const auto confirmedCrlf = withConfirmed(crlf, ended, {1, 0x10});
    ASSERT_TRUE(confirmedCrlf);
    auto expectedLine = ended;
    expectedLine.confirmed = FirmwareVersion{1, 0x10};
    EXPECT_EQ(*confirmedCrlf, std::string(header) + "\r\n" + formatLine(expectedLine) + "\r\n");
    // One foreign line is enough to refuse the rewrite, even though the matching entry is present.
    EXPECT_FALSE(withConfirmed(text + "foreign\n", ended, {1, 0x10}));

    // Picks the middle entry: the later line has another serial number, and the first is a day
    // older.
    const auto last = lastFor(contents.entries, "00012345678");
    ASSERT_TRUE(last);
    EXPECT_EQ(summaryText(*last),
              "Last update 2027-01-04 05:49 UTC: v1.09 to v1.10, completed, confirmed v1.10");
    // The wording depends on confirmed against after: equal versions read as confirmed, while
    // v1.09 against v1.10 reads as an update that did not take.
    auto notTaken = *last;
    notTaken.confirmed = FirmwareVersion{1, 0x09};
    EXPECT_EQ(summaryText(notTaken),
              "Last update 2027-01-04 05:49 UTC: v1.09 to v1.10, completed, but Quor then reported v1.09");
    EXPECT_FALSE(lastFor(contents.entries, "12312312312"));
}
