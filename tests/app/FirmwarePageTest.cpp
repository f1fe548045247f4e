/*
 * Drives the firmware update page as a person and a synth would: clicks and file drops go through
 * the framework's message loop, and replies go through the dispatcher. The tests take a snapshot
 * of the page's children, act, and compare the new snapshot with the old one plus a list of
 * expected changes, so an unexpected change to a child's visibility, enabled state, tick or text
 * fails too. PageFixture holds the session, the panel and the recorders for sent messages and
 * alerts; its procedure() is the script that the tests replay wholly or in part. DropFixture adds
 * a real window, which file drops need.
 */
#include <gtest/gtest.h>

#include "app/FirmwareUpdatePage.h"
#include "app/JuceCompat.h"
#include "app/ThessaryEditor.h"
#include "core/Dispatcher.h"
#include "core/SysExWriters.h"
#include "midi/MidiManager.h"
#include "session/QuorSession.h"
#include "support/FakeSynth.h"
#include "support/FirmwareFixtures.h"

#include <array>
#include <filesystem>
#include <functional>
#include <ostream>
#include <vector>

using namespace quor;
using namespace quor::fixtures;

// Found by argument lookup, which sees the alert's own (global) namespace only.
static bool operator==(const PageAlert& a, const PageAlert& b)
{
    return a.icon == b.icon && a.title == b.title && a.message == b.message;
}

// GoogleTest looks this up by argument type, so a failed comparison of alerts prints their texts
// and not their raw bytes.
static void PrintTo(const PageAlert& alert, std::ostream* out)
{
    *out << "icon " << static_cast<int>(alert.icon) << " \"" << alert.title << "\": \"" << alert.message
         << "\"";
}

namespace
{
// Clicks and timers are delivered only while the message loop runs, so a test has to pump before
// it looks at their effect. The call blocks for the given time, which the tests of the reply wait
// use as their clock.
void pumpMessages(int milliseconds = 20)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

// As a person's click: asynchronous, and a toggle button flips before it notifies.
void click(juce::Button& button)
{
    // The click is only posted here; the button's handlers run during the pump that follows.
    button.triggerClick();
    pumpMessages();
}

// A toggle button is a Button as well, so the second test covers the confirm boxes. A component of
// another kind gives an empty text.
juce::String textOf(juce::Component& component)
{
    if (auto* label = dynamic_cast<juce::Label*>(&component))
        return label->getText();
    if (auto* button = dynamic_cast<juce::Button*>(&component))
        return button->getButtonText();
    if (auto* group = dynamic_cast<juce::GroupComponent*>(&component))
        return group->getText();
    return {};
}

// What a person can see of one child.
struct Look
{
    bool visible = false;
    bool enabled = false;
    bool ticked = false;
    juce::String text;

    // Comparing all the fields is what lets one snapshot comparison catch a change that no test
    // asked about. A field added here joins the comparison by itself, but look() has to fill it
    // and PrintTo has to show it.
    bool operator==(const Look&) const = default;
};

void PrintTo(const Look& look, std::ostream* out)
{
    *out << (look.visible ? "visible" : "hidden") << (look.enabled ? " enabled" : " disabled")
         << (look.ticked ? " ticked" : "") << " \"" << look.text << "\"";
}

const PageAlert cannotOpenAlert{juce::MessageBoxIconType::WarningIcon, "File Chooser",
                                "Could not open specified file"};
// The reason goes on a line of its own between the two fixed sentences. The whole text is
// compared, so line breaks and punctuation count.
PageAlert notAnUpdateFileAlert(const char* reason)
{
    return {juce::MessageBoxIconType::WarningIcon, "File Chooser",
            juce::String("That doesn't appear to be a Quor Update File.\n") + reason +
                "\n\nPlease check the file you're selecting is correct."};
}
const PageAlert emptyFileAlert = notAnUpdateFileAlert("The file is empty.");

// Member order matters: the panel is built on the session and the page is found inside the panel,
// so each must come after what it uses. Destruction runs the other way, which takes the panel down
// while its session still exists.
struct PageFixture : testing::Test
{
    QuorSession session;
    MidiManager& manager = session.midiManager();
    std::unique_ptr<ThessaryEditor> panel = std::make_unique<ThessaryEditor>(session);
    // The firmware page has to be the panel's first tab; the cast yields null for a page of
    // another type, and the reference would then be bound to nothing.
    FirmwareUpdatePage& page = *dynamic_cast<FirmwareUpdatePage*>(panel->tabs->getTabContentComponent(0));
    std::vector<ByteVector> sent;
    std::vector<PageAlert> alerts;
    // What the replaced file chooser returns. Left empty, it stands for a chooser that was
    // cancelled.
    juce::File chosenFile;
    TempFile goodFile{updateFile({1, 0x10}, 3, 40)};

    // Without an accepted file this is a default version, so a test can compare before and after a
    // refused load without asking whether a file was there.
    FirmwareVersion acceptedVersion() const
    {
        return session.acceptedFile() != nullptr ? session.acceptedFile()->version : FirmwareVersion{};
    }
    juce::String acceptedPath() const
    {
        return session.acceptedFile() != nullptr ? juce::String(session.acceptedFile()->path)
                                                 : juce::String();
    }

    void SetUp() override
    {
        // The bytes are copied, so the record does not depend on how long the message passed to
        // the observer lives.
        manager.sendObserver = [this](Bytes m) { sent.emplace_back(m.begin(), m.end()); };
        page.showAlert = [this](const PageAlert& alert) { alerts.push_back(alert); };
        // Read at the moment of the click, so a test may set chosenFile at any time before it. It
        // also keeps a real dialog from opening and blocking the run.
        page.chooseUpdateFile = [this] { return chosenFile; };
        pumpMessages(); // the panel's own start-up notifications
    }

    // The observer writes into sent, which is destroyed before the panel and the session are.
    // Taking it out here keeps a message sent during their destruction from reaching a vector that
    // is gone.
    void TearDown() override { manager.sendObserver = nullptr; }

    std::vector<juce::Component*> children() const
    {
        // The positions in this list tie everything together: look(), changed() and expectLook()
        // all match a child to its snapshot by index. They agree as long as no child is added,
        // removed or reordered between the calls.
        return {page.getChildren().begin(), page.getChildren().end()};
    }

    std::vector<Look> look() const
    {
        std::vector<Look> looks;
        for (auto* child : children())
        {
            // Only toggle buttons have a tick worth comparing; for the other children ticked stays
            // false.
            auto* toggle = dynamic_cast<juce::ToggleButton*>(child);
            looks.push_back({child->isVisible(), child->isEnabled(),
                             toggle != nullptr && toggle->getToggleState(), textOf(*child)});
        }
        return looks;
    }

    // A reply from the synth as the dispatcher hands it to the page.
    void handle(const ByteVector& message)
    {
        // The page is updated before this returns, so tests read its widgets straight afterwards
        // without pumping.
        handleAcceptedMessage(manager.dispatchTargets(), Bytes(message));
    }

    void load(const juce::File& file)
    {
        // The file has to be set first, because the click makes the page call chooseUpdateFile.
        // While the button is disabled the click does nothing and the file is not asked for.
        chosenFile = file;
        click(page.loadFileButton);
    }

    // One expected difference: the child it concerns and an edit of that child's snapshot. The
    // helpers below only switch things on or set a text, so a test that expects things to go off
    // starts from an earlier snapshot, such as one from before the procedure.
    struct Change
    {
        juce::Component* child;
        std::function<void(Look&)> apply;
    };
    static Change enables(juce::Component& c)
    {
        return {&c, [](Look& l) { l.enabled = true; }};
    }
    static Change shows(juce::Component& c)
    {
        return {&c, [](Look& l) { l.visible = true; }};
    }
    static Change ticks(juce::Component& c)
    {
        return {&c, [](Look& l) { l.ticked = true; }};
    }
    static Change reads(juce::Component& c, juce::String text)
    {
        // The text is captured by value because the change is applied after this function has
        // returned.
        return {&c, [text](Look& l) { l.text = text; }};
    }

    // The expected look: before, with the changes applied and nothing else.
    std::vector<Look> changed(std::vector<Look> before, const std::vector<Change>& changes) const
    {
        // The snapshot came in by value, so the caller's own copy stays as it was. Each change
        // finds its child's position in the child list, and that position is also the index of the
        // snapshot to edit.
        const auto all = children();
        for (const auto& change : changes)
        {
            const auto at = std::find(all.begin(), all.end(), change.child);
            // A component that is not a direct child of the page fails the test here, and the
            // condition below keeps its position, one past the end, from being used as an index.
            EXPECT_NE(at, all.end());
            if (at != all.end())
                change.apply(before[static_cast<std::size_t>(at - all.begin())]);
        }
        return before;
    }

    void expectLook(const std::vector<Look>& actual, const std::vector<Look>& expected,
                    const char* when) const
    {
        // The loop indexes both lists with one counter, so differing lengths must stop it. The
        // assertion leaves only this helper; the calling test goes on.
        ASSERT_EQ(actual.size(), expected.size());
        for (std::size_t i = 0; i < actual.size(); ++i)
            EXPECT_EQ(actual[i], expected[i])
                << when << ": child " << i << " (" << textOf(*children()[i]) << ")";
    }

    // One action of the procedure with the changes it must cause. An empty list is an expectation
    // too: the page must look the same as before.
    struct Step
    {
        const char* what;
        std::function<void()> act;
        std::vector<Change> changes;
    };

    // The whole procedure up to the Start Update button, a person's way, with
    // a synth reporting v1.05 and an update file of v1.10.
    std::vector<Step> procedure()
    {
        // The lambdas refer to the page and to the fixture itself, not to anything local to this
        // function, so the steps can be run after it has returned, for as long as the fixture
        // lives.
        auto& p = page;
        // Tests address these steps by position, counted from 0: walkThrough(6) ends with step 3
        // ticked, walkThrough(10) ends with step 5 open, and entry 10 is the loading of the file.
        // A step inserted or removed shifts those numbers, and the calls have to follow.
        return {
            {"Start Process",
             [&] { click(p.startProcessButton); },
             {enables(p.step1Label), shows(p.step1Confirm)}},
            {"tick step 1",
             [&] { click(p.step1Confirm); },
             {ticks(p.step1Confirm), enables(p.step2Label), shows(p.step2Confirm)}},
            {"click ticked step 1", [&] { click(p.step1Confirm); }, {}},
            {"tick step 2",
             [&] { click(p.step2Confirm); },
             {ticks(p.step2Confirm), enables(p.step3Label), shows(p.step3Confirm)}},
            {"click ticked step 2", [&] { click(p.step2Confirm); }, {}},
            {"tick step 3",
             [&] { click(p.step3Confirm); },
             {ticks(p.step3Confirm), enables(p.step4Label), enables(p.getSystemInfoButton)}},
            {"click ticked step 3", [&] { click(p.step3Confirm); }, {}},
            {"Get System Information", [&] { click(p.getSystemInfoButton); }, {}},
            {"system information arrives",
             [&] {
                 // The reply alone ticks and shows the box of step 4, with no click, and opens
                 // step 5. The serial number is not among the changes because it comes in a
                 // message of its own.
                 handle(systemInfoReply({1, 5}));
             },
             {reads(p.softwareVersionValue, "01.05 Live"), reads(p.panelFirmwareVersionValue, "00.45"),
              reads(p.fpgaVersionValue, "0002"), ticks(p.step4Confirm), shows(p.step4Confirm),
              enables(p.step5Label), enables(p.loadFileButton)}},
            {"click ticked step 4", [&] { click(p.step4Confirm); }, {}},
            {"load an update file",
             [&] { load(juce::File(goodFile.path())); },
             {reads(p.loadStatusLabel, "Ready to upgrade from v1.05 to v1.10"), enables(p.loadStatusLabel),
              enables(p.step6Label), shows(p.step6Confirm)}},
            {"tick step 6",
             [&] { click(p.step6Confirm); },
             {ticks(p.step6Confirm), enables(p.step7Label), enables(p.startUpdateButton)}},
            {"click ticked step 6", [&] { click(p.step6Confirm); }, {}},
        };
    }

    // The default converts to the largest std::size_t, so the number of steps is then the only
    // limit. The first step is Start Process, which starts the page over, so a walk may also begin
    // on a page that is half way through.
    void walkThrough(std::size_t steps = std::size_t(-1))
    {
        const auto all = procedure();
        // Nothing is checked on the way, so a test asserts that the button it needs is enabled
        // before it relies on the walk.
        for (std::size_t i = 0; i < all.size() && i < steps; ++i)
            all[i].act();
    }
};
} // namespace

TEST_F(PageFixture, StartsWithEveryChildInOrderAndOnlyStartProcessUsable)
{
    const auto& p = page;
    struct Child
    {
        const juce::Component* component;
        const char* text;
        const char* tooltip;
        bool visible;
        bool enabled;
    };
    // Spelled out here and compared further down with the page's own constant as well as with the
    // label, so a change to the wording has to be made in both places on purpose.
    const auto notes =
        juce::String("Please ensure no other software (e.g. a DAW) utilizing MIDI ports is running on "
                     "your computer during the update process. Quor will either restart or \nshutdown "
                     "after the update. It is important not to cut power to Quor when the update is "
                     "engaged!") +
        "\n\n" +
        "You can update via MIDI or USB but a MIDI update will take a long time. USB is strongly "
        "recommended. Do not use a USB hub." +
        "\n\n" +
        "Attempting to install unauthorised firmware will invalidate your warranty and could\n require "
        "a system factory restore. Always use firmware downloaded directly from Pellmark Music GmbH "
        "website.";
    // In the order the page adds its children. A null text stands for the long notes above. The
    // confirm boxes are hidden but already enabled, which is why the procedure lists only shows()
    // for a box when its step opens.
    const Child expected[] = {
        {&p.updateGroup, "Quor Firmware Update", "", true, true},
        {&p.startProcessButton, "Start Process",
         "Click to start the update process.\nPlease read the notes below.", true, true},
        {&p.stepHeaderLabel, "Step", "", true, true},
        {&p.confirmHeaderLabel, "Confirm", "", true, true},
        {&p.step1Label, "Step 1: Connect MIDI In and Out to Quor", "", true, false},
        {&p.step1Confirm, "", "", false, true},
        {&p.step2Label, "Step 2: Back up your RAM Patches to the ROM banks (optional)", "", true, false},
        {&p.step2Confirm, "", "", false, true},
        {&p.step3Label, "Step 3: Confirm Quor Device ID is set to 17", "", true, false},
        {&p.step3Confirm, "", "", false, true},
        {&p.step4Label, "Step 4:", "", true, false},
        {&p.getSystemInfoButton, "Get System Information",
         "Click to retrieve System Information\nRequired to proceed to next step.", true, false},
        {&p.step4Confirm, "", "", false, true},
        {&p.step5Label, "Step 5: Click Load to locate the Firmware Update file", "", true, false},
        {&p.loadFileButton, "Load Firmware Update file",
         "Click to locate and load the\nQuor Firmware Update file.", true, false},
        {&p.loadStatusLabel, "Please load Firmware Update file to continue", "", true, false},
        {&p.step6Label, "Step 6: Do not power down synth during update!", "", true, false},
        {&p.step6Confirm, "", "", false, true},
        {&p.step7Label, "Step 7: Click Start Update button to proceed", "", true, false},
        {&p.startUpdateButton, "Start Update", "Click to install the Update.", true, false},
        {&p.systemInfoGroup, "Quor System Information", "", true, true},
        {&p.softwareVersionLabel, "Quor Software Version:", "", true, true},
        {&p.softwareVersionValue, "-", "", true, true},
        {&p.panelFirmwareVersionLabel, "Control Panel Firmware Version:", "", true, true},
        {&p.panelFirmwareVersionValue, "-", "", true, true},
        {&p.serialNumberLabel, "System Serial Number:", "", true, true},
        {&p.serialNumberValue, "-", "", true, true},
        {&p.fpgaVersionLabel, "FPGA Build Version:", "", true, true},
        {&p.fpgaVersionValue, "-", "", true, true},
        {&p.notesLabel, nullptr, "", true, true},
        {&p.replyStatusLabel, "", "", true, true},
        {&p.confirmationLabel, "", "", true, true},
        {&p.lastUpdateLabel, "", "", true, true},
    };

    const auto all = children();
    // The lengths must agree before the loop may index the table; a new child on the page
    // therefore needs a row here.
    ASSERT_EQ(all.size(), std::size(expected));
    for (std::size_t i = 0; i < all.size(); ++i)
    {
        const auto& e = expected[i];
        auto& child = *all[i];
        SCOPED_TRACE(testing::Message() << "child " << i << " \"" << textOf(child) << "\"");
        // Compares addresses, so two children with the same text, such as the empty confirm boxes,
        // cannot be swapped unnoticed.
        EXPECT_EQ(&child, e.component);
        EXPECT_EQ(textOf(child), e.text != nullptr ? juce::String(e.text) : notes);
        auto* tooltip = dynamic_cast<juce::SettableTooltipClient*>(&child);
        // A child that cannot have a tooltip counts as having an empty one, which matches the
        // empty string in its row.
        EXPECT_EQ(tooltip != nullptr ? tooltip->getTooltip() : juce::String(), e.tooltip);
        EXPECT_EQ(child.isVisible(), e.visible);
        EXPECT_EQ(child.isEnabled(), e.enabled);
        if (auto* toggle = dynamic_cast<juce::ToggleButton*>(&child))
        {
            EXPECT_FALSE(toggle->getToggleState());
        }
        if (auto* button = dynamic_cast<juce::Button*>(&child))
        {
            // Usable means visible and enabled together. Asking for enabled alone would count the
            // hidden confirm boxes.
            EXPECT_EQ(button->isVisible() && button->isEnabled(), &child == &page.startProcessButton);
        }
    }
    // The steps read top to bottom, each confirm box on its step's row.
    const std::pair<const juce::Component*, const juce::Component*> rows[] = {
        {&p.step1Label, &p.step1Confirm}, {&p.step2Label, &p.step2Confirm}, {&p.step3Label, &p.step3Confirm},
        {&p.step4Label, &p.step4Confirm}, {&p.step5Label, nullptr},         {&p.step6Label, &p.step6Confirm},
        {&p.step7Label, nullptr}};
    // The index starts at 0 and the steps at 1, hence i + 1 in the messages. Steps 5 and 7 have no
    // confirm box, so their null entry skips the row check.
    for (std::size_t i = 0; i < std::size(rows); ++i)
    {
        const auto [label, box] = rows[i];
        if (i > 0)
        {
            EXPECT_GT(label->getY(), rows[i - 1].first->getY()) << "step " << i + 1;
        }
        if (box != nullptr)
        {
            EXPECT_EQ(box->getY(), label->getY()) << "step " << i + 1;
        }
    }
    EXPECT_EQ(page.confirmHeaderLabel.getJustificationType(), juce::Justification::centred);
    EXPECT_EQ(juce::String(FirmwareUpdatePage::notesText), notes);
    // Covers what is sent from the moment SetUp installs the observer: showing the page must not
    // send the synth anything.
    EXPECT_TRUE(sent.empty());
}

TEST(FirmwarePage, TakesAvenirNextOnlyWhereTheSystemHasIt)
{
    // The framework draws no text in a family the system lacks, so without
    // Avenir Next the default look and feel must keep the face it had.
    auto& lookAndFeel = juce::LookAndFeel::getDefaultLookAndFeel();
    // Has to come before the page is made, because the test is about what making a page does to
    // this process-wide setting. That is also why it does not use PageFixture, which would already
    // have built one.
    lookAndFeel.setDefaultSansSerifTypefaceName("DejaVu Sans");
    // Without this font the framework would fall back to another face, and the comparison at the
    // end could not tell whether the page had changed anything.
    if (lookAndFeel.getTypefaceForFont(quor::compat::font(12.0f))->getName() != "DejaVu Sans")
        GTEST_SKIP() << "DejaVu Sans is not installed";

    QuorSession session;
    FirmwareUpdatePage page(session);
    const bool installed = juce::Font::findAllTypefaceNames().contains("Avenir Next");
    EXPECT_EQ(lookAndFeel.getTypefaceForFont(quor::compat::font(12.0f))->getName(),
              installed ? "Avenir Next" : "DejaVu Sans");
}

TEST_F(PageFixture, EachConfirmedStepOpensTheNextAndAClickOnATickedBoxChangesNothing)
{
    for (const auto& step : procedure())
    {
        // Taken anew for every step, so each list of changes is relative to the step before and an
        // error is reported at the step that caused it.
        const auto before = look();
        step.act();
        expectLook(look(), changed(before, step.changes), step.what);
    }
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(acceptedPath(), juce::String(goodFile.path()));
    EXPECT_EQ(acceptedVersion(), (FirmwareVersion{1, 0x10}));
    // Both come from the one click on Get System Information. Confirming steps and loading a file
    // send nothing.
    EXPECT_EQ(sent.size(), 2u) << "only the two information requests";
}

TEST_F(PageFixture, StartProcessHalfWayStartsOverButKeepsVersionsAndFile)
{
    // Serves as the expected state after the restart: the version texts are dashes again and the
    // load status asks for a file, although the session still knows the synth's version and the
    // accepted file.
    const auto atStart = look();
    walkThrough();
    ASSERT_TRUE(page.startUpdateButton.isEnabled());
    // A value planted to be recognised: if starting over touched the mailbox, the last check would
    // no longer find it.
    session.ackMailbox().latestStatus = 0x42;

    click(page.startProcessButton);
    expectLook(look(), changed(atStart, {enables(page.step1Label), shows(page.step1Confirm)}),
               "after Start Process");
    EXPECT_EQ(session.synthVersion(), (FirmwareVersion{1, 5}));
    EXPECT_EQ(acceptedVersion(), (FirmwareVersion{1, 0x10}));
    EXPECT_EQ(acceptedPath(), juce::String(goodFile.path()));
    EXPECT_EQ(session.ackMailbox().latestStatus.load(), 0x42);
}

TEST_F(PageFixture, GetSystemInformationAddressesTheDeviceChosenAtThatMoment)
{
    // Six steps, numbers 0 to 5; the last of them ticks step 3, which enables the request button.
    walkThrough(6); // up to step 3 ticked
    ASSERT_TRUE(page.getSystemInfoButton.isEnabled());

    for (int device : {17, 5})
    {
        // The box's item IDs are one above the device ID, since a combo box uses 0 for no
        // selection: device 17 is item 18. The synchronous notification makes the choice take
        // effect before the click.
        panel->deviceIdBox.setSelectedId(device + 1, juce::sendNotificationSync);
        // Leaves out whatever went out earlier, so the comparison sees only this click's requests.
        sent.clear();
        const auto before = look();
        click(page.getSystemInfoButton);

        const auto d = static_cast<std::uint8_t>(device);
        // The two requests differ in their fifth byte, and their order counts. The fourth byte is
        // the chosen device, so 17 appears as 0x11 and 5 as 0x05.
        EXPECT_EQ(sent, (std::vector<ByteVector>{{0xF0, 0x3E, 0x22, d, 0x34, 0x00, 0x00, 0x00, 0xF7},
                                                 {0xF0, 0x3E, 0x22, d, 0x38, 0x00, 0x00, 0x00, 0xF7}}))
            << "device " << device;
        expectLook(look(), before, "after the requests");
    }
}

// Quor on another device ID, or not connected: the page says so and what to check, and a
// reply that comes after all is still taken.
TEST_F(PageFixture, SaysWhenGetSystemInformationGetsNoReplyAndTakesALateOne)
{
    // Checks the wait people really get before it is shortened to keep the test quick.
    EXPECT_EQ(page.systemInfoReplyWaitMs, 3000);
    page.systemInfoReplyWaitMs = 300;
    const juce::String noReply =
        "No reply from Quor. Check the MIDI cables (or the USB cable), that \"MIDI from "
        "Quor\" and \"MIDI to Quor\" are the ports Quor is on, and that Device ID "
        "matches the one set on the synth; then click Get System Information again.";
    walkThrough(7); // step 3 confirmed
    const auto before = look();
    click(page.getSystemInfoButton);
    ASSERT_EQ(sent.size(), 2u);
    // With the 20 ms pumped by the click this makes about 170 ms, still short of 300. The next
    // pump of 400 ms takes it to about 570, well past the end of the wait.
    pumpMessages(150);
    EXPECT_EQ(page.replyStatusLabel.getText(), "") << "said before the wait was over";
    pumpMessages(400);
    expectLook(look(), changed(before, {reads(page.replyStatusLabel, noReply)}), "no reply");

    // A late reply does two things: it removes the notice and it opens step 5, just as a reply in
    // time would.
    handle(systemInfoReply({1, 5}));
    EXPECT_EQ(page.replyStatusLabel.getText(), "");
    EXPECT_EQ(page.softwareVersionValue.getText(), "01.05 Live");
    EXPECT_TRUE(page.loadFileButton.isEnabled());

    // A reply within the wait: nothing is said, then or later.
    click(page.getSystemInfoButton);
    handle(systemInfoReply({1, 5}));
    // Twice the shortened wait, so a timer that the reply had failed to stop would have put up its
    // notice by now.
    pumpMessages(600);
    EXPECT_EQ(page.replyStatusLabel.getText(), "");

    // Start Process begins again without the old word.
    click(page.getSystemInfoButton);
    pumpMessages(600);
    EXPECT_EQ(page.replyStatusLabel.getText(), noReply);
    click(page.startProcessButton);
    EXPECT_EQ(page.replyStatusLabel.getText(), "");
    pumpMessages(600);
    EXPECT_EQ(page.replyStatusLabel.getText(), "") << "the wait stopped with the procedure";
}

TEST_F(PageFixture, FailedLoadsChangeNothingAndKeepAnEarlierGoodFile)
{
    const TempFile empty{{}};
    auto cutShort = updateFile({1, 0x20}, 2, 40);
    // Takes off exactly the closing message, so the rest still consists of whole messages and the
    // missing end is the only thing wrong with the file.
    cutShort.resize(cutShort.size() - endMessage().size());
    const TempFile noEndMessage{cutShort};
    // A file far larger than memory that is no update at all (sparse: it takes no room).
    const std::string text = "This is a video, not a firmware update.";
    const TempFile huge{ByteVector(text.begin(), text.end())};
    // 64 shifted left by 30 is 64 GiB; the wide type is needed because the shift would overflow an
    // int. The text stays at the front, so the loader can refuse the file from its first bytes,
    // and one that read it all into memory would not get through this test.
    std::filesystem::resize_file(huge.path(), std::uintmax_t{64} << 30);
    const auto temp = juce::File(std::filesystem::temp_directory_path().string());

    struct Case
    {
        const char* what;
        juce::File file;
        // No value means that no alert may be shown, as when the chooser is cancelled.
        std::optional<PageAlert> alert;
    };
    const Case cases[] = {
        {"cancelled", juce::File(), std::nullopt},
        {"a path in a missing folder", temp.getChildFile("quor-no-such-folder").getChildFile("update.syx"),
         cannotOpenAlert},
        {"a folder", temp, cannotOpenAlert},
        {"an empty file", juce::File(empty.path()), emptyFileAlert},
        {"an update file without its end message", juce::File(noEndMessage.path()),
         notAnUpdateFileAlert(
             "It does not end with the firmware end message (F0 3E 22 11 16): it may have been "
             "cut short.")},
        {"a huge file that is no update, refused from its first bytes", juce::File(huge.path()),
         notAnUpdateFileAlert("It is not a Quor update file at all: it does not begin with a firmware start "
                              "message (F0 3E 22 .. 15).")},
    };

    // Ten steps, up to the click on the already ticked box of step 4, so no file has been loaded
    // yet.
    walkThrough(10); // system information in, step 5 open
    ASSERT_TRUE(page.loadFileButton.isEnabled());
    // Runs twice, since a refused load must leave two different states alone: no accepted file at
    // all, and an earlier good one. Each case compares with the state just before it, so the same
    // code serves both rounds.
    auto tryEach = [&](const char* round)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << round << ": " << c.what);
            const auto before = look();
            const auto path = acceptedPath();
            const auto version = acceptedVersion();
            alerts.clear();
            load(c.file);
            // Comparing whole lists also fails when an alert appears twice.
            EXPECT_EQ(alerts, c.alert ? std::vector<PageAlert>{*c.alert} : std::vector<PageAlert>{});
            expectLook(look(), before, c.what);
            EXPECT_EQ(acceptedPath(), path);
            EXPECT_EQ(acceptedVersion(), version);
        }
    };

    tryEach("before a good file");
    EXPECT_TRUE(acceptedPath().isEmpty());

    load(juce::File(goodFile.path()));
    ASSERT_EQ(page.loadStatusLabel.getText(), "Ready to upgrade from v1.05 to v1.10");
    tryEach("after a good file");
    EXPECT_EQ(acceptedPath(), juce::String(goodFile.path()));
    EXPECT_EQ(page.loadStatusLabel.getText(), "Ready to upgrade from v1.05 to v1.10");
}

TEST_F(PageFixture, TransferOutcomeIsShownOnceAfterThePageHasStartedOver)
{
    using Icon = juce::MessageBoxIconType;
    // The code is expected with two digits in lower case, so 5 reads 0x05 and 0xFE reads 0xfe.
    auto error = [](const char* code)
    {
        return juce::String("Sorry, there was an error during the upgrade.\nThe error code returned was ") +
               code + "\n\nPlease check and try again.";
    };
    struct Case
    {
        int code;
        PageAlert alert;
    };
    // 0x00 is a completed update and 0xFA a cancelled one, both shown with the information icon.
    // The other three are error codes: they get the warning icon and their number in the text.
    const Case cases[] = {
        {0x00,
         {Icon::InfoIcon, "Firmware Update",
          "Update was completed.\nIf Quor powered down, please power it up now."}},
        {0xFA, {Icon::InfoIcon, "Firmware Update", "Update was cancelled"}},
        {0x05, {Icon::WarningIcon, "Firmware Update", error("0x05")}},
        {0xFE, {Icon::WarningIcon, "Firmware Update", error("0xfe")}},
        {0x7F, {Icon::WarningIcon, "Firmware Update", error("0x7f")}},
    };

    const auto atStart = look();
    std::vector<std::vector<Look>> looksAtAlert;
    // Takes the snapshot inside the callback, because the order is the point: the page must have
    // started over before the alert appears. A snapshot taken after updateFinished returns could
    // not tell.
    page.showAlert = [&](const PageAlert& alert)
    {
        alerts.push_back(alert);
        looksAtAlert.push_back(look());
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "result 0x" << std::hex << c.code);
        // Each result ends the procedure, so it has to be walked again from the start for the next
        // one.
        walkThrough();
        ASSERT_TRUE(page.startUpdateButton.isEnabled());
        alerts.clear();
        looksAtAlert.clear();

        // The system information stays in view: what the synth answers after
        // the update is seen beside it.
        const auto kept =
            changed(atStart, {reads(page.softwareVersionValue, page.softwareVersionValue.getText()),
                              reads(page.panelFirmwareVersionValue, page.panelFirmwareVersionValue.getText()),
                              reads(page.serialNumberValue, page.serialNumberValue.getText()),
                              reads(page.fpgaVersionValue, page.fpgaVersionValue.getText())});
        // Called directly with the result, so no transfer has to run.
        page.updateFinished(c.code);
        // Must hold before the next line reads looksAtAlert[0]: the callback fills both lists
        // together, so exactly one alert means exactly one snapshot.
        ASSERT_EQ(alerts, std::vector<PageAlert>{c.alert});
        expectLook(looksAtAlert[0], kept, "when the alert shows");
        EXPECT_EQ(acceptedPath(), juce::String(goodFile.path()));
    }
}

// A file dropped on the window goes through the framework's own drop handling, as from a
// file manager, and runs the same load operation as choosing it.
struct DropFixture : PageFixture
{
    int chooserOpened = 0;

    void SetUp() override
    {
        // The base set-up comes first because it installs its own chooser, which would otherwise
        // replace the counting one below.
        PageFixture::SetUp();
        page.chooseUpdateFile = [this]
        {
            // A drop must not open the chooser, so each opening is counted. It returns no file,
            // which means load() and the loading step of the procedure load nothing in this
            // fixture; its tests walk only ten steps and drop the file instead.
            ++chooserOpened;
            return juce::File();
        };
        // Gives the panel a window of its own. Without one getPeer() returns null and drop() has
        // nothing to send the drag to.
        panel->addToDesktop(0);
        panel->setVisible(true);
        pumpMessages();
    }

    void TearDown() override
    {
        panel->removeFromDesktop();
        PageFixture::TearDown();
    }

    // Drags the paths over a point of the page (in page coordinates) and lets go, as a file
    // manager does: it drops where the window takes the drag and leaves where it does not.
    void drop(const juce::StringArray& paths, juce::Point<int> onPage = {500, 450})
    {
        auto* peer = panel->getPeer();
        ASSERT_NE(peer, nullptr);
        // The window takes positions in the panel's coordinates, so the point is converted from
        // the page's.
        const juce::ComponentPeer::DragInfo info{paths, {}, panel->getLocalPoint(&page, onPage)};
        // The result of the move tells whether something under the point accepts these files.
        // Calling the drop regardless would skip the decision that the tests of refused drops are
        // about.
        if (peer->handleDragMove(info))
            peer->handleDragDrop(info);
        else
            peer->handleDragExit(info);
        // Lets whatever the drop has posted to the message loop run before the test looks at the
        // page.
        pumpMessages();
    }
};

TEST_F(DropFixture, OneUpdateFileDroppedWhileStep5IsOpenLoadsAsChoosingItWould)
{
    walkThrough(10); // system information in, step 5 open
    const auto before = look();
    drop({juce::String(goodFile.path())});
    // Entry 10 is the step that loads the file through the chooser, so a drop is held to exactly
    // the same changes.
    expectLook(look(), changed(before, procedure()[10].changes), "after the drop");
    EXPECT_EQ(acceptedPath(), juce::String(goodFile.path()));
    EXPECT_EQ(acceptedVersion(), (FirmwareVersion{1, 0x10}));
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(chooserOpened, 0);

    // Dropped on the panel's own area (the logo) it is the same window.
    const TempFile downgrade{updateFile({1, 0x02}, 3, 40)};
    // drop() expects page coordinates, so the point on the logo is converted to them first and
    // from there to the panel's.
    drop({juce::String(downgrade.path())}, page.getLocalPoint(&panel->logo, juce::Point<int>{50, 20}));
    EXPECT_EQ(page.loadStatusLabel.getText(), "Ready to downgrade from v1.05 to v1.02");
}

TEST_F(DropFixture, ADroppedFileGetsTheLoadChecksAndAlerts)
{
    const TempFile empty{{}};
    const auto missing = juce::File::getSpecialLocation(juce::File::tempDirectory)
                             .getChildFile("quor-no-such-folder")
                             .getChildFile("update.syx");
    walkThrough(10);
    drop({juce::String(goodFile.path())});
    // The look with a good file loaded; both refused files must leave the page exactly like this.
    const auto accepted = look();

    for (const auto& [file, alert] : {std::pair{juce::String(empty.path()), emptyFileAlert},
                                      std::pair{missing.getFullPathName(), cannotOpenAlert}})
    {
        SCOPED_TRACE(file);
        alerts.clear();
        drop({file});
        EXPECT_EQ(alerts, std::vector<PageAlert>{alert});
        expectLook(look(), accepted, "after a refused file");
        EXPECT_EQ(acceptedPath(), juce::String(goodFile.path()));
    }
}

TEST_F(DropFixture, AnythingButOneUpdateFileOrADropOutsideStep5DoesNothing)
{
    const auto temp = juce::File::getSpecialLocation(juce::File::tempDirectory);
    const auto renamed = temp.getNonexistentChildFile("quor-update", ".txt");
    // A true copy of a good update, so its name is the only reason left to refuse it.
    ASSERT_TRUE(juce::File(goodFile.path()).copyFileTo(renamed));
    const auto folder = temp.getNonexistentChildFile("quor-folder", ".syx");
    // The reverse case: the name ends as it should, but it is not a file.
    ASSERT_TRUE(folder.createDirectory());
    const TempFile second{updateFile({1, 0x20}, 3, 40)};
    const auto good = juce::String(goodFile.path());

    const std::vector<std::pair<const char*, juce::StringArray>> drops = {
        {"nothing", {}},
        {"two update files", {good, juce::String(second.path())}},
        {"an update file named .txt", {renamed.getFullPathName()}},
        {"a folder named .syx", {folder.getFullPathName()}},
        {"a relative path", {"update.syx"}},
    };
    auto dropEach = [&](const char* when)
    {
        for (const auto& [what, paths] : drops)
        {
            SCOPED_TRACE(testing::Message() << when << ": " << what);
            const auto before = look();
            const auto path = acceptedPath();
            drop(paths);
            expectLook(look(), before, what);
            EXPECT_EQ(acceptedPath(), path);
            // These drops are ignored without a word, unlike a single .syx file that fails the
            // load checks. The list is not cleared between them, so an alert from an earlier drop
            // would show here as well.
            EXPECT_TRUE(alerts.empty());
        }
    };

    walkThrough(10);
    dropEach("at step 5");
    // Gives the second round an accepted file to protect; in the first the accepted path is still
    // empty.
    drop({good});
    dropEach("with a file loaded");

    // Before step 5 opens, even a good file is left alone.
    click(page.startProcessButton);
    const auto before = look();
    const auto path = acceptedPath();
    drop({juce::String(second.path())});
    expectLook(look(), before, "before step 5");
    EXPECT_EQ(acceptedPath(), path);
    EXPECT_EQ(chooserOpened, 0);

    renamed.deleteFile();
    folder.deleteRecursively();
}

// The synth's replies, decoded by the dispatcher, on the page's widgets.
TEST_F(PageFixture, SystemInformationFillsThePageAndOpensStep5WhateverItsState)
{
    EXPECT_FALSE(page.step5Label.isEnabled());
    // Each number comes as three groups of seven bits, highest first. The version is 2 * 128 + 3 =
    // 0x0103, shown as 01.03; the FPGA build is 0x4000 + 0x3F80 + 0x7F = 0x7FFF. The page has not
    // been touched, so step 5 opens here although Start Process was not clicked.
    handle(systemInfoReply({0x00, 0x02, 0x03}, 1, {0x00, 0x00, 0x45}, {0x01, 0x7F, 0x7F}));

    EXPECT_EQ(session.synthVersion(), (FirmwareVersion{0x01, 0x03}));
    EXPECT_EQ(page.softwareVersionValue.getText(), "01.03 Beta");
    EXPECT_EQ(page.panelFirmwareVersionValue.getText(), "00.45");
    EXPECT_EQ(page.fpgaVersionValue.getText(), "7FFF");
    EXPECT_TRUE(page.step4Confirm.getToggleState());
    EXPECT_TRUE(page.step4Confirm.isVisible());
    EXPECT_TRUE(page.step5Label.isEnabled());
    EXPECT_TRUE(page.loadFileButton.isEnabled());

    // A second reply replaces the texts; unknown release kinds show "?".
    handle(systemInfoReply({0x00, 0x02, 0x23}, 2, {0x00, 0x00, 0x01}, {0x00, 0x00, 0x02}));
    EXPECT_EQ(page.softwareVersionValue.getText(), "01.23 Live");
    EXPECT_EQ(page.panelFirmwareVersionValue.getText(), "00.01");
    EXPECT_EQ(page.fpgaVersionValue.getText(), "0002");
    // 0, 1 and 2 are Dev, Beta and Live. 3 is the first value beyond them and 0x7F the largest a
    // MIDI data byte can hold.
    for (std::uint8_t kind : {3, 0x7F})
    {
        handle(systemInfoReply({0x00, 0x00, 0x10}, kind, {0, 0, 0}, {0, 0, 0}));
        EXPECT_EQ(page.softwareVersionValue.getText(), "00.10 ?");
    }
    handle(systemInfoReply({0x00, 0x00, 0x10}, 0, {0, 0, 0}, {0, 0, 0}));
    EXPECT_EQ(page.softwareVersionValue.getText(), "00.10 Dev");
}

TEST_F(PageFixture, SerialNumberShowsElevenDigitsAndQuestionMarksForNonDigits)
{
    handle(writeSerialNumberReply(0x11, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 7}));
    EXPECT_EQ(page.serialNumberValue.getText(), "12345678907");
    // 10 is the first value that is not a digit and 0x7F the largest possible. Each turns into a
    // single question mark, so the text keeps its eleven characters and the other digits their
    // places.
    handle(writeSerialNumberReply(0x11, {0, 0, 0, 0, 0, 10, 0, 0, 0, 0x7F, 9}));
    EXPECT_EQ(page.serialNumberValue.getText(), "00000?000?9");
}

TEST_F(PageFixture, AcknowledgementStoresItsStatusAndSignalsWithNoTransferRunning)
{
    // Clears a signal left from before, which would otherwise satisfy the wait below without the
    // acknowledgement.
    session.ackMailbox().arrived.reset();
    // The counter is compared with its value at the start, so the test does not depend on it being
    // 0.
    const auto countBefore = session.ackMailbox().received.load();
    handle(firmwareAck(0x03));
    EXPECT_EQ(session.ackMailbox().latestStatus.load(), 0x03);
    // A wait of 0 only asks whether the event is set. It does not block, so the signal must
    // already be there when handle() returns.
    EXPECT_TRUE(session.ackMailbox().arrived.wait(0));
    EXPECT_FALSE(session.ackMailbox().arrived.wait(0)) << "the event resets itself after a wait";

    // Every acknowledgement counts, also one the event has not been waited for.
    handle(firmwareAck(0x00));
    // Two signals with no wait between them leave the event merely set, so it cannot tell one from
    // two. The counter can: one acknowledgement above and two here make three.
    handle(firmwareAck(0x00));
    EXPECT_EQ(session.ackMailbox().received.load(), countBefore + 3);
}
