/*
 * Runs short scripts of events against a QuitDecision and compares the action each event returns
 * with the expected one. A step couples a call with its expected action, and the object carries
 * its state from step to step, so the order within a row matters. Each row starts with a new
 * object.
 */
#include "core/QuitDecision.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace quor;

namespace
{
struct Step
{
    std::function<QuitAction(QuitDecision&)> event;
    QuitAction expected;
};

Step request(bool running, QuitAction expected)
{
    return {[running](QuitDecision& d) { return d.quitRequested(running); }, expected};
}
// The running flag is the update's state when the answer comes, not when the question was asked.
// After askFirst, answering true gives stopUpdateThenQuit if running is true, but quitNow if it is
// false.
Step answer(bool quitAnyway, bool running, QuitAction expected)
{
    return {[=](QuitDecision& d) { return d.answered(quitAnyway, running); }, expected};
}
Step ended(QuitAction expected)
{
    return {[](QuitDecision& d) { return d.updateEnded(); }, expected};
}
} // namespace

TEST(QuitDecision, AsksOnlyWhileAnUpdateRunsAndQuitsOnlyOnTheOneAnswer)
{
    using enum QuitAction;
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"no update: at once", {request(false, quitNow)}},
        {"update: asks, keep updating", {request(true, askFirst), answer(false, true, nothing)}},
        {"update: asks, quit anyway stops it first",
         {request(true, askFirst), answer(true, true, stopUpdateThenQuit)}},
        {"asked again while asking: one question",
         {request(true, askFirst), request(true, nothing), request(false, nothing),
          answer(false, true, nothing)}},
        {"after keep updating the next request asks again",
         {request(true, askFirst), answer(false, true, nothing), request(true, askFirst)}},
        {"update ended while asking: question withdrawn, next request quits at once",
         {request(true, askFirst), ended(withdrawQuestion), answer(true, false, nothing),
          request(false, quitNow)}},
        {"quit anyway just after the update ended by itself",
         {request(true, askFirst), answer(true, false, quitNow)}},
        {"an update ending with no question shown changes nothing",
         {ended(nothing), request(false, quitNow)}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        QuitDecision decision;
        // EXPECT_EQ lets the remaining steps run after a mismatch, so the first step number
        // reported is the one to look at.
        for (std::size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(c.steps[i].event(decision), c.steps[i].expected) << "step " << i;
    }
}
