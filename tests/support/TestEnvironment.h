#pragma once

// What every test program's main sets up before the tests run: updates the
// tests run go into a history of their own, not the user's, and their ends
// show up as no notification on the desktop the tests run in. The history's
// folder goes when the program ends.

#include <stdlib.h>

#include <filesystem>
#include <system_error>

class TestEnvironment
{
public:
    TestEnvironment()
    {
        char stateTemplate[] = "/tmp/quor-test-state-XXXXXX";
        if (::mkdtemp(stateTemplate) != nullptr)
        {
            state = stateTemplate;
            ::setenv("XDG_STATE_HOME", stateTemplate, 1);
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quor-test-bus", 1);
    }
    ~TestEnvironment()
    {
        std::error_code ignored;
        if (!state.empty())
            std::filesystem::remove_all(state, ignored);
    }
    TestEnvironment(const TestEnvironment&) = delete;
    TestEnvironment& operator=(const TestEnvironment&) = delete;

private:
    std::filesystem::path state;
};
