// Any bytes as an update file: the check must not crash, must agree with the
// rules written out independently (FileRules.h), must read from the start
// wherever the source stands, and must judge a file opened by its path as it
// judges the same bytes in memory. Files are slow, so only inputs whose length
// is a multiple of 8 are also checked as files. The file reader buffers 64 KB,
// so half of those have what lies between the head and the tail repeated past
// that: a good file stays good, and the reader's seeks leave its buffer.

#include "core/UpdateFile.h"
#include "fuzz/FileRules.h"
#include "fuzz/Invariant.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/mman.h>

using namespace quor;

namespace
{
void check(bool condition, const char* what)
{
    quor::fuzz::checkInvariant("update-file", condition, what);
}

// A file in memory with a path, so that nothing is left behind when a run is
// killed; the check opens it by that path like any other file.
const std::string& scratchPath()
{
    static const std::string path =
        "/proc/self/fd/" + std::to_string(memfd_create("quor-fuzz-update-file", 0));
    return path;
}

UpdateFileInfo checkByPath(const std::vector<std::uint8_t>& file)
{
    {
        std::ofstream out(scratchPath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        check(static_cast<bool>(out), "scratch file written");
    }
    return checkUpdateFile(scratchPath());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::uint8_t> file(data, data + size);
    const Bytes bytes(file.data(), file.size());

    const auto info = checkUpdateFile(bytes);
    check(info.outcome != UpdateFileCheck::cannotOpen, "memory always opens");
    const bool accepted = info.outcome == UpdateFileCheck::accepted;
    check(accepted == fuzz::followsUpdateFileRules(bytes), "agrees with the rules");
    // A refusal always names its rule, a place inside the file, and a line for the user.
    check(accepted == (info.refusal.rule == UpdateFileRefusal::Rule::none), "a refusal has a rule");
    check(accepted == refusalReason(info.refusal).empty(), "a refusal has a reason line");
    check(info.refusal.offset <= size && info.refusal.message <= size,
          "the refusal's place lies in the file");
    if (accepted)
        check(info.version.major == file[12] && info.version.minor == file[13],
              "version from bytes 12 and 13");

    MemoryByteSource moved(bytes);
    moved.seek(size / 2);
    const auto again = checkUpdateFile(moved);
    check(again.outcome == info.outcome && again.version == info.version && again.refusal == info.refusal,
          "reads from offset 0");

    if (size % 8 != 0)
        return 0;
    std::vector<std::uint8_t> asFile = file;
    if (size % 16 == 0 && size > updatefile::headSize + updatefile::tailSize)
    {
        const auto middle = file.begin() + updatefile::headSize;
        const auto tail = file.end() - updatefile::tailSize;
        asFile.assign(file.begin(), middle);
        while (asFile.size() <= 64 * 1024)
            asFile.insert(asFile.end(), middle, tail);
        asFile.insert(asFile.end(), tail, file.end());
    }
    const auto inMemory = asFile.size() == file.size() ? info : checkUpdateFile(Bytes(asFile));
    const auto fromFile = checkByPath(asFile);
    check(fromFile.outcome == inMemory.outcome && fromFile.version == inMemory.version &&
              fromFile.refusal == inMemory.refusal,
          "a file is judged as the same bytes in memory");
    return 0;
}
