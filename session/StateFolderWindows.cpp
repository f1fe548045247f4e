/*
 * Reads the folder's path from the wide-character environment, so that non-ASCII user names
 * survive.
 */
#include "session/StateFolder.h"

#include <cstdlib>

namespace quor::statefolder
{

std::filesystem::path userStateFolder()
{
    if (const wchar_t* local = _wgetenv(L"LOCALAPPDATA"); local != nullptr && local[0] != L'\0')
        return std::filesystem::path(local);
    return {};
}

} // namespace quor::statefolder
