// Any bytes as an update history file: reading it must not crash, every line
// it takes must be written back exactly as it stood (so nothing half read is
// taken for a field), and appending to it keeps a file that is not wholly
// ours aside rather than writing into it.

#include "core/UpdateHistory.h"
#include "fuzz/Invariant.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

using namespace quor;

namespace
{
void check(bool condition, const char* what)
{
    quor::fuzz::checkInvariant("history", condition, what);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto contents = history::parseFile(text);

    std::size_t taken = 0;
    for (std::size_t start = 0;
         start < text.size() && (contents.firstForeignLine == 0 || taken < contents.entries.size());)
    {
        const auto newline = text.find('\n', start);
        if (newline == std::string_view::npos)
            break;
        auto line = text.substr(start, newline - start);
        start = newline + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const auto parsed = history::parseLine(line);
        if (const auto* entry = std::get_if<history::Entry>(&parsed))
        {
            check(line.front() != '#', "a comment read as an entry");
            check(history::formatLine(*entry) == line, "an entry written back differs from its line");
            ++taken;
        }
    }
    check(taken >= contents.entries.size(), "more entries than lines that read as entries");

    history::Entry entry;
    const auto plan = history::planAppend(std::string(text), entry);
    const bool ours = !text.empty() && text.size() <= history::maxFileSize && contents.firstForeignLine == 0;
    check(plan.moveAside == (!text.empty() && !ours), "a file not wholly ours appended to");
    return 0;
}
