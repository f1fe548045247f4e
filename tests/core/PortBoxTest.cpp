#include "core/PortBox.h"

#include <gtest/gtest.h>

using namespace ports;
using Kind = PortAction::Kind;

namespace
{
const ListedPort through{"14-0", "Midi Through Port-0"};
const ListedPort a{"128-0", "A"};
const ListedPort b{"128-1", "B"};
const ListedPort c{"128-2", "C"};
const ListedPort d{"128-3", "D"};
const ListedPort synth{"20-0", "Quor MIDI 1"};

std::vector<std::string> namesOf(const PortBox& box)
{
    std::vector<std::string> names;
    for (const auto& e : box.entries)
        names.push_back(e.port.name + (e.present ? "" : " (gone)"));
    return names;
}

int itemOf(const PortBox& box, const ListedPort& port)
{
    for (const auto& e : box.entries)
        if (e.port == port)
            return e.itemId;
    return -1;
}

// A box as at start-up: the first list, the notification's choice opened.
PortBox startedWith(const std::vector<ListedPort>& listed, int chosen = noDeviceItemId)
{
    PortBox empty;
    empty.chosenItemId = chosen;
    return followList(empty, listed, false).box;
}
} // namespace

TEST(PortBox, AtStartUpTheFirstQuorPortIsChosenCaseSensitively)
{
    struct Case
    {
        std::vector<std::string> names;
        int chosenEntry; // -1: nothing chosen
    };
    const Case cases[] = {
        {{}, -1},
        {{"Midi Through Port-0", "USB MIDI"}, -1},
        {{"Midi Through Port-0", "Quor USB MIDI 1", "Quor USB MIDI 2"}, 1},
        {{"quor lower case", "QUOR upper case"}, -1},
        {{"My Quor", "quor"}, 0},
        {{"xQuorx"}, 0},
    };
    for (const auto& c : cases)
    {
        std::vector<ListedPort> listed;
        for (std::size_t i = 0; i < c.names.size(); ++i)
            listed.push_back({"130-" + std::to_string(i), c.names[i]});
        PortBox empty; // an output box: nothing shown
        const auto change = followList(empty, listed, false);
        ASSERT_EQ(change.box.entries.size(), listed.size());
        if (c.chosenEntry < 0)
        {
            EXPECT_EQ(change.box.chosenItemId, 0) << c.names.size();
            EXPECT_EQ(change.action, PortAction{});
        }
        else
        {
            EXPECT_EQ(change.box.chosenItemId, change.box.entries[std::size_t(c.chosenEntry)].itemId);
            EXPECT_EQ(change.action, (PortAction{Kind::open, listed[std::size_t(c.chosenEntry)]}));
        }
    }
}

// The box's item stands for one port: what the list says at its place later
// does not matter.
TEST(PortBox, AChoiceOpensThePortTheItemShowed)
{
    const auto box = startedWith({a, b, c, d});
    const auto chosen = choose(box, itemOf(box, c));
    EXPECT_EQ(chosen.action, (PortAction{Kind::open, c}));
    EXPECT_EQ(chosen.box.chosenItemId, itemOf(box, c));

    // B goes; the box has not been refreshed; C is still C.
    const auto refreshed = followList(chosen.box, {a, c, d}, false);
    EXPECT_EQ(refreshed.action, PortAction{}) << "the chosen port is still listed and open";
    EXPECT_EQ(namesOf(refreshed.box), (std::vector<std::string>{"A", "C", "D"}));
    EXPECT_EQ(refreshed.box.entry(refreshed.box.chosenItemId)->port, c);

    EXPECT_EQ(choose(box, 999).action, PortAction{}) << "an item the box does not hold";
    EXPECT_EQ(choose(box, 999).box, box);
    const auto none = choose(chosen.box, noDeviceItemId);
    EXPECT_EQ(none.action.kind, Kind::close);
    EXPECT_EQ(none.box.openItemId, 0);
}

TEST(PortBox, TheChosenPortStaysChosenWhileItExistsAndShowsAsGoneWhenItGoes)
{
    auto box = choose(startedWith({through, a, b, c}), 0).box;
    box = choose(box, itemOf(box, b)).box;
    const int chosenId = box.chosenItemId;

    // A port appears and another goes: the choice stays; item IDs stay with their ports.
    auto change = followList(box, {through, b, c, d}, false);
    EXPECT_EQ(change.action, PortAction{});
    EXPECT_EQ(change.box.chosenItemId, chosenId);
    EXPECT_EQ(itemOf(change.box, c), itemOf(box, c));
    EXPECT_EQ(namesOf(change.box), (std::vector<std::string>{"Midi Through Port-0", "B", "C", "D"}));

    // The chosen one goes: it stays where it stood, marked, and is closed.
    change = followList(change.box, {through, c, d}, false);
    EXPECT_EQ(change.action.kind, Kind::close);
    EXPECT_EQ(change.box.chosenItemId, chosenId);
    EXPECT_EQ(namesOf(change.box), (std::vector<std::string>{"Midi Through Port-0", "B (gone)", "C", "D"}));
    EXPECT_EQ(followList(change.box, {through, c, d}, false).action, PortAction{}) << "closed once";

    // Another port at its identifier is another port; the same port back is opened again.
    change = followList(change.box, {through, {b.identifier, "Other"}, c, d}, false);
    EXPECT_EQ(change.action, PortAction{});
    EXPECT_EQ(namesOf(change.box),
              (std::vector<std::string>{"Midi Through Port-0", "B (gone)", "Other", "C", "D"}));
    change = followList(change.box, {through, b, c, d}, false);
    EXPECT_EQ(change.action, (PortAction{Kind::open, b}));
    EXPECT_EQ(change.box.chosenItemId, chosenId);
}

TEST(PortBox, AQuorPortThatAppearsIsChosenOnlyWhileNothingIs)
{
    // "No Device" chosen: the synth plugged in later is chosen by itself.
    auto change = followList(startedWith({through}), {through, synth}, false);
    EXPECT_EQ(change.action, (PortAction{Kind::open, synth}));
    EXPECT_EQ(change.box.chosenItemId, itemOf(change.box, synth));

    // Another port chosen: it stays.
    auto box = startedWith({through, a});
    box = choose(box, itemOf(box, a)).box;
    change = followList(box, {through, a, synth}, false);
    EXPECT_EQ(change.action, PortAction{});
    EXPECT_EQ(change.box.chosenItemId, itemOf(box, a));

    // A Quor port the user turned away from is not chosen again by a later change.
    box = startedWith({through, synth});
    box = choose(box, noDeviceItemId).box;
    change = followList(box, {through, synth, a}, false);
    EXPECT_EQ(change.box.chosenItemId, noDeviceItemId);
    EXPECT_EQ(change.action, PortAction{});
}

TEST(PortBox, DuringAnUpdateOnlyWhatIsShownChanges)
{
    auto box = startedWith({a, synth});
    box = choose(box, itemOf(box, synth)).box;
    const auto frozen = followList(box, {a, d}, true);
    EXPECT_EQ(frozen.action, PortAction{}) << "the update's own send fails on the gone port";
    EXPECT_EQ(namesOf(frozen.box), (std::vector<std::string>{"A", "Quor MIDI 1 (gone)"})) << "nothing added";
    EXPECT_EQ(frozen.box.chosenItemId, box.chosenItemId);

    // Back before the update ends: its handle died, so it is opened anew after.
    const auto back = followList(frozen.box, {a, synth, d}, true);
    EXPECT_EQ(namesOf(back.box), (std::vector<std::string>{"A", "Quor MIDI 1"}));
    EXPECT_EQ(back.action, PortAction{});
    const auto after = followList(back.box, {a, synth, d}, false);
    EXPECT_EQ(after.action, (PortAction{Kind::open, synth}));
    EXPECT_EQ(namesOf(after.box), (std::vector<std::string>{"A", "Quor MIDI 1", "D"}));
}
