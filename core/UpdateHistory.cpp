/*
 * Turns update history entries into lines of text and back, and works out what to write when an
 * entry is added or given its confirmed version. formatLine and parseLine mirror each other: the
 * parser takes only spellings the writer produces, so a line that was edited or damaged shows up
 * as foreign. parseWithSpans walks the whole text with parseLine and stops at the first foreign
 * line; planAppend and withConfirmed both use that verdict to decide whether the text may be
 * extended or rewritten. No state is kept between calls and no file is touched: text comes in and
 * new text goes out.
 */
#include "core/UpdateHistory.h"

#include <array>
#include <charconv>
#include <cstdio>

namespace quor::history
{
namespace
{
constexpr char hexDigits[] = "0123456789abcdef";

// Upper-case digits give nothing, because the writers here use only lower case. Versions,
// outcomes, digests and name escapes are all read through this, so they all share that strictness.
std::optional<int> hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return std::nullopt;
}

std::string versionField(const std::optional<FirmwareVersion>& version)
{
    return version ? versionText(*version) : std::string("-");
}

// "v" one or two lower-case hex digits "." two of them, as versionText writes.
std::optional<FirmwareVersion> parseVersion(std::string_view text)
{
    // The length is checked first, so the index counted back from the end stays inside the text.
    if (text.size() < 5 || text.size() > 6 || text[0] != 'v' || text[text.size() - 3] != '.')
        return std::nullopt;
    // Taking off the "v", the dot and the two minor digits leaves the major number: one digit of
    // the five characters in "v1.05", two of the six in "v10.05".
    const auto major = text.substr(1, text.size() - 4);
    const auto minor = text.substr(text.size() - 2);
    int values[2] = {0, 0};
    for (int part = 0; part < 2; ++part)
        for (char c : part == 0 ? major : minor)
        {
            const auto digit = hexValue(c);
            if (!digit)
                return std::nullopt;
            values[part] = values[part] * 16 + *digit;
        }
    // versionText writes no leading zero in the major number.
    if (major.size() == 2 && major[0] == '0')
        return std::nullopt;
    // Each part has at most two hex digits, so it is at most 0xff and the casts lose nothing.
    // "v2.0a" gives 2 and 10.
    return FirmwareVersion{static_cast<std::uint8_t>(values[0]), static_cast<std::uint8_t>(values[1])};
}

// Escaping control bytes keeps a name with a newline in it on one line: the newline becomes \x0a.
// Bytes from 0x80 up pass unchanged, so UTF-8 stays readable. The loop variable is unsigned so
// that those bytes do not compare as below 0x20.
std::string quotedFileName(std::string_view name)
{
    std::string text = "\"";
    for (unsigned char c : name)
    {
        if (c == '"' || c == '\\')
        {
            text += '\\';
            text += static_cast<char>(c);
        }
        else if (c < 0x20 || c == 0x7f)
        {
            text += "\\x";
            text += hexDigits[c >> 4];
            text += hexDigits[c & 0xf];
        }
        else
            text += static_cast<char>(c);
    }
    return text + "\"";
}

// The exact inverse of quotedFileName. Anything that function would not have written, such as a
// bare quote, an unknown escape or \x41 for a plain "A", gives nothing.
std::optional<std::string> unquoted(std::string_view text)
{
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (text.size() < 2 || text.front() != '"' || text.back() != '"')
        return std::nullopt;
    text = text.substr(1, text.size() - 2);
    std::string name;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        // Written escaped, so never found bare in a line of ours.
        if (c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return std::nullopt;
        if (c != '\\')
        {
            name += c;
            continue;
        }
        // A backslash as the last character has nothing to escape.
        if (i + 1 >= text.size())
            return std::nullopt;
        const char escaped = text[++i];
        if (escaped == '"' || escaped == '\\')
            name += escaped;
        else if (escaped == 'x' && i + 2 < text.size())
        {
            const auto high = hexValue(text[i + 1]);
            const auto low = hexValue(text[i + 2]);
            // -1 stands for a bad hex digit, so the range test below refuses it together with the
            // printable values.
            const int value = high && low ? *high * 16 + *low : -1;
            // Only what formatLine escapes this way: a control byte.
            if (value < 0 || (value >= 0x20 && value != 0x7f))
                return std::nullopt;
            name += static_cast<char>(value);
            // Steps over the two hex digits; the loop's own increment then moves past the second
            // one.
            i += 2;
        }
        else
            return std::nullopt;
    }
    return name;
}

// Days since 1970-01-01 from a proleptic Gregorian date, and back
// (H. Hinnant's algorithms).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, which puts the leap day at the very end of a year. January and
    // February therefore belong to the year before.
    y -= m <= 2;
    // An era is 400 years, or 146097 days, after which the calendar repeats. The adjustment for
    // negative years makes the division round down instead of toward zero.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // The day of the year with 1 March as 0. For 1 January the month term is (153 * 10 + 2) / 5 =
    // 306.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 0000-03-01 to 1970-01-01, so 1970-01-01 itself comes out
    // as 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil
{
    std::int64_t year;
    unsigned month, day;
};

Civil civilFromDays(std::int64_t z)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. On an era's last day, 146096, this is
    // (146096 - 100 + 4 - 1) / 365 = 399; without the final correction it would reach 400, a year
    // outside the era.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March as 0, so 9 is December and 10 is January.
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

// Empty text is refused too, so a caller may read the first character once this has returned true.
bool digitsOnly(std::string_view text)
{
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return !text.empty();
}

// Checks neither the characters nor overflow. parseTime passes it two or four characters that
// digitsOnly has accepted.
unsigned number(std::string_view digits)
{
    unsigned value = 0;
    for (char c : digits)
        value = value * 10 + static_cast<unsigned>(c - '0');
    return value;
}

std::optional<Seconds> parseTime(std::string_view text)
{
    // YYYY-MM-DDTHH:MM:SSZ
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    const auto year = text.substr(0, 4), month = text.substr(5, 2), day = text.substr(8, 2);
    const auto hour = text.substr(11, 2), minute = text.substr(14, 2), second = text.substr(17, 2);
    for (auto part : {year, month, day, hour, minute, second})
        if (!digitsOnly(part))
            return std::nullopt;
    const unsigned y = number(year), mo = number(month), d = number(day);
    const unsigned h = number(hour), mi = number(minute), s = number(second);
    if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 59)
        return std::nullopt;
    // Any day from 1 to 99 gets this far. 2027-02-30 becomes the day number of 2027-03-02, and the
    // comparison after converting back refuses it.
    const auto days = daysFromCivil(y, mo, d);
    // A day past the month's end would come back as another date.
    const auto back = civilFromDays(days);
    if (back.month != mo || back.day != d)
        return std::nullopt;
    return Seconds(std::chrono::seconds(days * 86400 + h * 3600 + mi * 60 + s));
}

std::optional<std::uint8_t> parseOutcome(std::string_view text)
{
    if (text == "completed")
        return std::uint8_t{0};
    if (text == "cancelled")
        return std::uint8_t{0xFA};
    if (text.size() != 10 || text.substr(0, 8) != "error-0x")
        return std::nullopt;
    const auto high = hexValue(text[8]);
    const auto low = hexValue(text[9]);
    if (!high || !low)
        return std::nullopt;
    const auto code = static_cast<std::uint8_t>(*high * 16 + *low);
    // Those two have names of their own; another spelling is not ours.
    if (code == 0 || code == 0xFA)
        return std::nullopt;
    return code;
}

std::optional<std::string> parseSerial(std::string_view text)
{
    // An unread serial number is written as "-" and held as an empty string; formatLine makes the
    // opposite change.
    if (text == "-")
        return std::string();
    if (text.size() != serialNumberDigits)
        return std::nullopt;
    for (char c : text)
        if ((c < '0' || c > '9') && c != '?')
            return std::nullopt;
    return std::string(text);
}

// "key=" followed by the value, the value up to the next space.
std::optional<std::string_view> field(std::string_view& rest, std::string_view key)
{
    // The length is compared before the character after the key is looked at, so a line that ends
    // with the key is refused rather than read past its end.
    if (rest.substr(0, key.size()) != key || rest.size() <= key.size() || rest[key.size()] != '=')
        return std::nullopt;
    rest.remove_prefix(key.size() + 1);
    const auto space = rest.find(' ');
    // A value must be followed by a space, so this cannot read a line's last field; parseLine
    // takes the file name separately.
    if (space == std::string_view::npos)
        return std::nullopt;
    const auto value = rest.substr(0, space);
    rest.remove_prefix(space + 1);
    return value;
}
} // namespace

std::string outcomeText(std::uint8_t resultCode)
{
    if (resultCode == 0)
        return "completed";
    if (resultCode == 0xFA)
        return "cancelled";
    return std::string("error-0x") + hexDigits[resultCode >> 4] + hexDigits[resultCode & 0xf];
}

std::string timeText(Seconds time)
{
    const auto total = time.time_since_epoch().count();
    auto days = total / 86400;
    auto secondsOfDay = total % 86400;
    // Division rounds toward zero, so a time before 1970 needs moving to the day before. One
    // second before the epoch gives day -1 and second 86399, which is 1969-12-31T23:59:59Z.
    if (secondsOfDay < 0)
    {
        secondsOfDay += 86400;
        --days;
    }
    const auto date = civilFromDays(days);
    char text[40];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ",
                  static_cast<long long>(date.year), date.month, date.day,
                  static_cast<long long>(secondsOfDay / 3600), static_cast<long long>(secondsOfDay / 60 % 60),
                  static_cast<long long>(secondsOfDay % 60));
    return text;
}

// Field order and spelling must stay in step with parseLine, or planAppend will take the program's
// own file for a foreign one. The serial number is written as it stands, so it has to be empty or
// in the form parseSerial accepts for the line to be read back.
std::string formatLine(const Entry& entry)
{
    std::string digest;
    for (auto byte : entry.file.digest)
    {
        digest += hexDigits[byte >> 4];
        digest += hexDigits[byte & 0xf];
    }
    return timeText(entry.endedAt) + " outcome=" + outcomeText(entry.resultCode) +
           " before=" + versionText(entry.before) + " after=" + versionText(entry.after) +
           " confirmed=" + versionField(entry.confirmed) +
           " serial=" + (entry.serialNumber.empty() ? std::string("-") : entry.serialNumber) +
           " size=" + std::to_string(entry.file.size) + " sha256=" + digest +
           " file=" + quotedFileName(entry.fileName);
}

std::variant<Entry, ForeignLine> parseLine(std::string_view line)
{
    if (line.size() > maxLineSize)
        return ForeignLine{"line too long"};
    Entry entry;
    const auto space = line.find(' ');
    if (space == std::string_view::npos)
        return ForeignLine{"no fields"};
    const auto time = parseTime(line.substr(0, space));
    if (!time)
        return ForeignLine{"time"};
    entry.endedAt = *time;
    // Each call to field moves rest past the field it read, so the calls below must follow the
    // order in which formatLine writes.
    auto rest = line.substr(space + 1);

    const auto outcome = field(rest, "outcome");
    const auto code = outcome ? parseOutcome(*outcome) : std::nullopt;
    if (!code)
        return ForeignLine{"outcome"};
    entry.resultCode = *code;

    const auto before = field(rest, "before");
    const auto beforeVersion = before ? parseVersion(*before) : std::nullopt;
    if (!beforeVersion)
        return ForeignLine{"before"};
    entry.before = *beforeVersion;

    const auto after = field(rest, "after");
    const auto afterVersion = after ? parseVersion(*after) : std::nullopt;
    if (!afterVersion)
        return ForeignLine{"after"};
    entry.after = *afterVersion;

    const auto confirmed = field(rest, "confirmed");
    if (!confirmed)
        return ForeignLine{"confirmed"};
    if (*confirmed != "-")
    {
        entry.confirmed = parseVersion(*confirmed);
        if (!entry.confirmed)
            return ForeignLine{"confirmed"};
    }

    const auto serial = field(rest, "serial");
    const auto serialText = serial ? parseSerial(*serial) : std::nullopt;
    if (!serialText)
        return ForeignLine{"serial"};
    entry.serialNumber = *serialText;

    const auto size = field(rest, "size");
    // digitsOnly refuses an empty value before its first character is read. Leading zeros are
    // refused because std::to_string writes none.
    if (!size || !digitsOnly(*size) || size->size() > 19 || ((*size)[0] == '0' && size->size() > 1))
        return ForeignLine{"size"};
    const auto [end, error] = std::from_chars(size->data(), size->data() + size->size(), entry.file.size);
    if (error != std::errc() || end != size->data() + size->size())
        return ForeignLine{"size"};

    const auto digest = field(rest, "sha256");
    if (!digest || digest->size() != 2 * entry.file.digest.size())
        return ForeignLine{"sha256"};
    for (std::size_t i = 0; i < entry.file.digest.size(); ++i)
    {
        const auto high = hexValue((*digest)[2 * i]);
        const auto low = hexValue((*digest)[2 * i + 1]);
        if (!high || !low)
            return ForeignLine{"sha256"};
        entry.file.digest[i] = static_cast<std::uint8_t>(*high * 16 + *low);
    }

    // The name may contain spaces, so it takes everything left on the line. Text after the closing
    // quote makes unquoted fail.
    if (rest.substr(0, 5) != "file=")
        return ForeignLine{"file"};
    const auto name = unquoted(rest.substr(5));
    if (!name)
        return ForeignLine{"file"};
    entry.fileName = *name;
    return entry;
}

namespace
{
// Where an entry's line stands in the file, its line ending left out.
struct LineSpan
{
    std::size_t start;
    std::size_t end;
};

// parseFile, also giving the span of each entry's line when asked.
Contents parseWithSpans(std::string_view text, std::vector<LineSpan>* spans)
{
    Contents contents;
    std::size_t lineNumber = 0;
    for (std::size_t start = 0; start < text.size();)
    {
        ++lineNumber;
        const auto newline = text.find('\n', start);
        if (newline == std::string_view::npos)
        {
            contents.firstForeignLine = lineNumber;
            contents.why = "last line cut short";
            return contents;
        }
        auto line = text.substr(start, newline - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Measured after the carriage return is dropped, so withConfirmed can replace a line and
        // leave its ending as it was.
        const LineSpan span{start, start + line.size()};
        start = newline + 1;
        if (line.empty() || line.front() == '#')
            continue;
        auto parsed = parseLine(line);
        if (auto* foreign = std::get_if<ForeignLine>(&parsed))
        {
            contents.firstForeignLine = lineNumber;
            contents.why = foreign->why;
            return contents;
        }
        // An entry and its span are added together, so the same index finds both.
        contents.entries.push_back(std::move(std::get<Entry>(parsed)));
        if (spans != nullptr)
            spans->push_back(span);
    }
    return contents;
}
} // namespace

Contents parseFile(std::string_view text)
{
    return parseWithSpans(text, nullptr);
}

std::optional<Entry> lastFor(const std::vector<Entry>& entries, std::string_view serialNumber)
{
    // Empty means the number was never read. Matching on it would mix up entries of different
    // synths.
    if (serialNumber.empty())
        return std::nullopt;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->serialNumber == serialNumber)
            return *it;
    return std::nullopt;
}

AppendPlan planAppend(const std::optional<std::string>& existing, const Entry& entry)
{
    const auto line = formatLine(entry) + "\n";
    const auto fresh = std::string(header) + "\n" + line;
    if (!existing || existing->empty())
        return {false, fresh};
    // The size is tested first, so an oversized text is not parsed.
    if (existing->size() > maxFileSize || parseFile(*existing).firstForeignLine != 0)
        return {true, fresh};
    // Parsing has shown that the old text ends in a newline, so the new line cannot run on from a
    // cut one.
    return {false, line};
}

std::optional<std::string> withConfirmed(std::string_view text, const Entry& ended, FirmwareVersion confirmed)
{
    if (text.size() > maxFileSize)
        return std::nullopt;
    std::vector<LineSpan> spans;
    const auto contents = parseWithSpans(text, &spans);
    if (contents.firstForeignLine != 0)
        return std::nullopt;
    // The last line that is the entry's.
    for (auto i = contents.entries.size(); i-- > 0;)
    {
        // A copy of the parsed entry, so its other fields survive the rewrite. An earlier
        // confirmed version is replaced.
        auto updated = contents.entries[i];
        if (updated.endedAt != ended.endedAt || updated.file != ended.file ||
            updated.serialNumber != ended.serialNumber)
            continue;
        updated.confirmed = confirmed;
        std::string result(text.substr(0, spans[i].start));
        result += formatLine(updated);
        // Begins at the old line's ending, so that ending and all later lines are carried over
        // byte for byte.
        result += text.substr(spans[i].end);
        return result;
    }
    return std::nullopt;
}

std::string summaryText(const Entry& entry)
{
    // "2027-01-04 05:49 UTC": the seconds and the T say nothing to a person.
    auto time = timeText(entry.endedAt).substr(0, 16);
    time[10] = ' ';
    std::string text = "Last update " + time + " UTC: " + versionText(entry.before) + " to " +
                       versionText(entry.after) + ", " + outcomeText(entry.resultCode);
    // "confirmed" only for the file's version: another one means the update did not take.
    if (entry.confirmed && *entry.confirmed == entry.after)
        text += ", confirmed " + versionText(*entry.confirmed);
    else if (entry.confirmed)
        text += ", but Quor then reported " + versionText(*entry.confirmed);
    return text;
}

} // namespace quor::history
