/*
 * Builds the panel on a real session and checks what a user meets there: the connection controls,
 * the two tabs, the line about missing ports, the device ID and the logo. Positions are compared
 * as exact pixels, so moving a control means changing the numbers here too. The device ID lives in
 * the session and the panel shows and changes it, which is why one test builds a second panel on
 * the same session. The last two tests need no fixture: one measures the tab area at several
 * sizes, the other decodes the logo from memory.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/FirmwareUpdatePage.h"
#include "app/JuceCompat.h"
#include "app/SynthMemoryPage.h"
#include "app/ThessaryEditor.h"
#include "core/SysExWriters.h"
#include "resources/Logo.h"
#include "session/QuorSession.h"

#include <vector>

using namespace quor;

namespace
{
// Each test gets a new session and panel. The panel is held by pointer so that a test can put
// another in its place while the session stays.
struct PanelFixture : testing::Test
{
    // Must stand before the panel, which is built from it: members are made in this order and
    // destroyed in reverse, so the panel goes first.
    QuorSession session;
    std::unique_ptr<ThessaryEditor> panel = std::make_unique<ThessaryEditor>(session);
};
} // namespace

TEST_F(PanelFixture, ConnectionControlsHaveTheirTextsBoundsAndItems)
{
    EXPECT_EQ(panel->getWidth(), 1024);
    EXPECT_EQ(panel->getHeight(), 600);
    EXPECT_EQ(panel->logo.getBounds(), juce::Rectangle<int>(4, 4, 100, 40));
    EXPECT_EQ(panel->midiInputBox.getBounds(), juce::Rectangle<int>(274, 12, 240, 24));
    EXPECT_EQ(panel->midiOutputBox.getBounds(), juce::Rectangle<int>(634, 12, 240, 24));
    EXPECT_EQ(panel->deviceIdBox.getBounds(), juce::Rectangle<int>(634, 44, 120, 24));

    EXPECT_EQ(
        panel->midiInputBox.getTooltip(),
        "MIDI Device used for MIDI Input from Quor.\nRequired if you want to retrieve Banks from synth.");
    EXPECT_EQ(panel->midiOutputBox.getTooltip(),
              "MIDI Device used for MIDI Output to Quor.\nAlways required.");
    EXPECT_EQ(panel->deviceIdBox.getTooltip(),
              "Sets which Quor to communicate with.\nMust match setting on the synth itself.");
    EXPECT_EQ(panel->midiInputBox.getTextWhenNoChoicesAvailable(), "No MIDI Inputs Available");
    EXPECT_EQ(panel->midiOutputBox.getTextWhenNoChoicesAvailable(), "No MIDI Outputs Available");

    EXPECT_EQ(panel->midiInputLabel.getText(), "MIDI from Quor");
    EXPECT_EQ(panel->midiOutputLabel.getText(), "MIDI to Quor");
    EXPECT_EQ(panel->deviceIdLabel.getText(), "Device ID");
    EXPECT_EQ(panel->midiInputLabel.getAttachedComponent(), &panel->midiInputBox);
    EXPECT_TRUE(panel->midiInputLabel.isAttachedOnLeft());
    EXPECT_EQ(panel->deviceIdLabel.getAttachedComponent(), &panel->deviceIdBox);

    // Port boxes: "No Device" first, then the ports the system lists (none here).
    for (auto* box : {&panel->midiInputBox, &panel->midiOutputBox})
    {
        // Only a lower bound, because a machine with MIDI ports lists them after the first item.
        ASSERT_GE(box->getNumItems(), 1);
        EXPECT_EQ(box->getItemText(0), "No Device");
        // A combo box keeps ID 0 for "nothing selected", so item IDs start at 1.
        EXPECT_EQ(box->getItemId(0), 1);
    }
    EXPECT_EQ(panel->midiInputBox.getSelectedId(), 1);

    ASSERT_EQ(panel->deviceIdBox.getNumItems(), 32);
    for (int i = 0; i < 32; ++i)
    {
        EXPECT_EQ(panel->deviceIdBox.getItemText(i), juce::String(i));
        // The item ID is one above the device ID it stands for: device 0 is item 1, device 31 is
        // item 32.
        EXPECT_EQ(panel->deviceIdBox.getItemId(i), i + 1);
    }
    // Item 18 is device ID 17, or 0x11.
    EXPECT_EQ(panel->deviceIdBox.getSelectedId(), 18);
}

TEST_F(PanelFixture, ChildrenLieInTheirOrderAndTheTabHostHasTwoTabs)
{
    // Children are listed from back to front. The device ID box reaches from y 44 to 68 and the
    // tabs start at y 46, so the box has to come after the tabs or they would cover it.
    const std::vector<juce::Component*> expected = {
        &panel->logo,           panel->tabs.get(),     &panel->midiInputBox,
        &panel->midiInputLabel, &panel->midiOutputBox, &panel->midiOutputLabel,
        &panel->deviceIdBox,    &panel->deviceIdLabel, &panel->connectionStatusLabel};
    ASSERT_EQ(panel->getNumChildComponents(), static_cast<int>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(panel->getChildComponent(static_cast<int>(i)), expected[i]) << "child " << i;

    ASSERT_EQ(panel->tabs->getNumTabs(), 2);
    EXPECT_EQ(panel->tabs->getTabNames()[0], "Firmware Upgrade");
    EXPECT_NE(dynamic_cast<FirmwareUpdatePage*>(panel->tabs->getTabContentComponent(0)), nullptr);
    EXPECT_EQ(panel->tabs->getTabNames()[1], "Synth Memory");
    EXPECT_NE(dynamic_cast<SynthMemoryPage*>(panel->tabs->getTabContentComponent(1)), nullptr);
    EXPECT_EQ(panel->tabs->getCurrentTabIndex(), 0) << "the update procedure comes first";
    EXPECT_EQ(panel->tabs->getTabbedButtonBar().getOrientation(), juce::TabbedButtonBar::TabsAtTop);
    for (int tab = 0; tab < 2; ++tab)
        EXPECT_EQ(panel->tabs->getTabBackgroundColour(tab),
                  panel->tabs->getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId));
    // A margin of 4 on the left, right and bottom and 46 above: 1024 - 8 = 1016 and 600 - 50 =
    // 550.
    EXPECT_EQ(panel->tabs->getBounds(), juce::Rectangle<int>(4, 46, 1016, 550));
}

// Where the user looks for a port: the line says that there is none to choose, and why.
TEST_F(PanelFixture, SaysUnderThePortBoxesWhenThereIsNothingToChoose)
{
    const auto& status = panel->connectionStatusLabel;
    EXPECT_TRUE(status.isVisible());
    EXPECT_LT(status.getRight(), panel->deviceIdLabel.getX()) << "clear of the device ID";
    // Over a tab's button the line would take that button's clicks.
    const auto& bar = panel->tabs->getTabbedButtonBar();
    const auto& lastButton = *bar.getTabButton(bar.getNumTabs() - 1);
    // A button's right edge is counted from the tab bar, so the tabs' own x is added to compare
    // both in the panel's coordinates.
    EXPECT_GT(status.getX(), panel->tabs->getX() + lastButton.getRight()) << "clear of the tabs' buttons";
    // Its longest text fits, squeezed no more than the line allows.
    const auto longest = quor::compat::stringWidth(
        status.getFont(), "No MIDI system: the ALSA sequencer (/dev/snd/seq) won't open");
    const auto room = static_cast<float>(status.getWidth() - status.getBorderSize().getLeftAndRight());
    // The label may narrow its text down to this scale before cutting it short. At a scale of 0.7,
    // for example, a text 400 pixels wide would need 280.
    EXPECT_LE(longest * status.getMinimumHorizontalScale(), room);

    // A single item is the "No Device" entry, so this is true when neither box lists a port.
    const bool noPorts = panel->midiInputBox.getNumItems() == 1 && panel->midiOutputBox.getNumItems() == 1;
    if (!std::filesystem::exists("/dev/snd/seq"))
        EXPECT_EQ(status.getText(), "No MIDI system: the ALSA sequencer (/dev/snd/seq) won't open");
    else
        EXPECT_EQ(status.getText().isEmpty(), !noPorts);

    // Inputs come first, then outputs. Passing the counts by hand makes these texts testable
    // whatever ports the machine has.
    panel->showConnectionStatus(1, 1);
    EXPECT_EQ(status.getText(), "");
    panel->showConnectionStatus(0, 2);
    EXPECT_EQ(status.getText(), "No MIDI input port: Quor's replies cannot come in");
}

TEST_F(PanelFixture, TheDeviceIdBoxShowsTheSessionsIdAndTellsItEachChoiceAtOnce)
{
    EXPECT_EQ(panel->deviceIdBox.getSelectedId(), 18);

    // Every outgoing message carries the ID from the moment it is chosen.
    std::vector<ByteVector> sent;
    session.midiManager().sendObserver = [&](Bytes m) { sent.emplace_back(m.begin(), m.end()); };
    // The synchronous notification runs the box's listeners inside this call, so the session
    // already has the new ID on the next line. Item 6 is device ID 5.
    panel->deviceIdBox.setSelectedId(6, juce::sendNotificationSync);
    EXPECT_EQ(session.deviceId(), 5);
    session.requestSystemInformation();
    ASSERT_EQ(sent.size(), 2u);
    // The device ID stands at index 3 of the message.
    EXPECT_EQ(sent[0][3], 0x05);
    // The observer writes to the local list, which ends with this test while the session lives on
    // in the fixture, so it is taken off first.
    session.midiManager().sendObserver = nullptr;

    // A panel made later shows the ID the session has.
    panel = std::make_unique<ThessaryEditor>(session);
    // The box shows 6 and not the initial 18, so the value came from the session.
    EXPECT_EQ(panel->deviceIdBox.getSelectedId(), 6);
}

TEST(Panel, TabAreaFollowsThePanelSizeAndNeverGoesNegative)
{
    struct Case
    {
        int w, h;
        juce::Rectangle<int> expected;
    };
    // Width loses 8 and height 50, and neither drops below zero: 50 x 50 gives 42 x 0, and for 7 x
    // 5 both -1 and -45 become 0. The corner stays at 4, 46 even then.
    const Case cases[] = {
        {1024, 600, {4, 46, 1016, 550}}, {1024, 640, {4, 46, 1016, 590}}, {496, 640, {4, 46, 488, 590}},
        {50, 50, {4, 46, 42, 0}},        {7, 5, {4, 46, 0, 0}},           {0, 0, {4, 46, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tabAreaFor(c.w, c.h), c.expected) << c.w << "x" << c.h;

    QuorSession session;
    ThessaryEditor panel(session);
    // Resizing lays out the children before it returns, so the bounds can be read straight away.
    // The output box and the logo must keep their places.
    panel.setSize(1296, 1180);
    EXPECT_EQ(panel.tabs->getBounds(), juce::Rectangle<int>(4, 46, 1288, 1130));
    EXPECT_EQ(panel.midiOutputBox.getBounds(), juce::Rectangle<int>(634, 12, 240, 24));
    EXPECT_EQ(panel.logo.getBounds(), juce::Rectangle<int>(4, 4, 100, 40));
}

TEST(Logo, DecodesToAWhiteWordmarkOnATransparentBackground)
{
    const auto image = juce::ImageCache::getFromMemory(logoPng, logoPngSize);
    ASSERT_TRUE(image.isValid());
    ASSERT_EQ(image.getWidth(), 95);
    ASSERT_EQ(image.getHeight(), 36);

    // The decoded pixels are stored premultiplied: white means every colour
    // channel equals alpha (the framework's premultiplication may round one down).
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
    // The cast to PixelARGB below reads the memory correctly only in this format, so any other
    // ends the test here.
    ASSERT_EQ(data.pixelFormat, juce::Image::ARGB);
    int visible = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto* pixel = reinterpret_cast<const juce::PixelARGB*>(data.getPixelPointer(x, y));
            // A fully transparent pixel shows no colour, so there is nothing to check.
            if (pixel->getAlpha() == 0)
                continue;
            ++visible;
            // At alpha 128 a channel of 128 or 127 passes, while 126 or 129 fails.
            const auto isWhite = [&](int channel)
            { return channel == pixel->getAlpha() || channel + 1 == pixel->getAlpha(); };
            EXPECT_TRUE(isWhite(pixel->getRed()) && isWhite(pixel->getGreen()) && isWhite(pixel->getBlue()))
                << x << "," << y << " a=" << int(pixel->getAlpha()) << " r=" << int(pixel->getRed());
        }
    // Without this a blank image would pass, since the loop checks visible pixels only. The image
    // has 95 x 36 = 3420 pixels in all.
    EXPECT_GT(visible, 200);
    // The four corners; the last column is 94 and the last row 35.
    for (auto [x, y] : {std::pair{0, 0}, {94, 0}, {0, 35}, {94, 35}})
        EXPECT_EQ(image.getPixelAt(x, y).getAlpha(), 0);

    // The PNG itself: RGBA, 8 bits, not interlaced.
    ASSERT_GT(logoPngSize, 29);
    // The signature takes 8 bytes, the first chunk's length and type 8 more, and width and height
    // another 8, which puts the bit depth at index 24.
    EXPECT_EQ(logoPng[24], 8); // bit depth
    EXPECT_EQ(logoPng[25], 6); // colour type
    EXPECT_EQ(logoPng[28], 0); // interlace
}
