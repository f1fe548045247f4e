#include "session/StateFolder.h"

#include <windows.h>

#include <cstdlib>

namespace quor::statefolder
{

std::filesystem::path userStateFolder()
{
    if (const wchar_t* local = _wgetenv(L"LOCALAPPDATA"); local != nullptr && local[0] != L'\0')
        return std::filesystem::path(local);
    return {};
}

bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to)
{
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

} // namespace quor::statefolder
