/*
 * Builds the main panel and keeps its controls in step with a session it holds by reference, which
 * must therefore outlive it. The constructor creates the tabs, the boxes and a view for each port
 * box, and starts the port watch last. Each tick of the watch runs followPorts, which updates both
 * views and then the status line. Choices in the boxes come back through comboBoxChanged to the
 * views or the session, while dropped files go to the firmware page.
 */
#include "app/ThessaryEditor.h"

#include <algorithm>

#include "app/FirmwareUpdatePage.h"
#include "app/JuceCompat.h"
#include "app/SynthMemoryPage.h"
#include "core/ConnectionStatus.h"
#include "midi/PortList.h"
#include "resources/Logo.h"
#include "session/QuorSession.h"

MasterTabComponent::MasterTabComponent() : juce::TabbedComponent(juce::TabbedButtonBar::TabsAtTop) {}

void MasterTabComponent::lookAndFeelChanged()
{
    // The background is stored per tab, so a new look and feel reaches the tabs only when it is
    // written to each again.
    juce::TabbedComponent::lookAndFeelChanged();
    applyTabColours();
}

void MasterTabComponent::applyTabColours()
{
    const auto colour = getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId);
    for (int i = 0; i < getNumTabs(); ++i)
        setTabBackgroundColour(i, colour);
}

juce::Rectangle<int> tabAreaFor(int width, int height)
{
    // Leaves a 4 pixel margin at the sides and bottom, and 46 pixels on top for the controls: 1024
    // x 600 gives {4, 46, 1016, 550}, ending at 1020 and 596. Heights of 50 or less give zero, not
    // a negative size.
    const int reducedHeight = std::max(0, height - 8);
    return {4, 46, std::max(0, width - 8), std::max(0, reducedHeight - 42)};
}

ThessaryEditor::ThessaryEditor(QuorSession& sessionToUse) : session(sessionToUse)
{
    tabs = std::make_unique<MasterTabComponent>();
    // Must stay the first tab, since firmwarePage() looks for this page at index 0. The final true
    // makes the tabs own and delete the page.
    tabs->addTab("Firmware Upgrade", juce::Colours::transparentBlack, new FirmwareUpdatePage(session), true);
    tabs->addTab("Synth Memory", juce::Colours::transparentBlack, new SynthMemoryPage(session), true);
    tabs->applyTabColours();

    // Calls resized() at once, which lays out the tabs, so they must exist by now.
    setSize(1024, 600);

    logo.setImage(juce::ImageCache::getFromMemory(logoPng, logoPngSize));
    logo.setBounds(4, 4, 100, 40);
    addAndMakeVisible(logo);

    addAndMakeVisible(*tabs);

    midiInputBox.setBounds(274, 12, 240, 24);
    midiInputBox.setTooltip(
        "MIDI Device used for MIDI Input from Quor.\nRequired if you want to retrieve Banks "
        "from synth.");
    midiInputBox.setTextWhenNoChoicesAvailable("No MIDI Inputs Available");
    midiInputBox.addListener(this);
    addAndMakeVisible(midiInputBox);
    midiInputLabel.attachToComponent(&midiInputBox, true);
    midiInputLabel.setText("MIDI from Quor", juce::dontSendNotification);
    addAndMakeVisible(midiInputLabel);
    inputPorts = std::make_unique<PortBoxView>(midiInputBox, PortBoxView::Direction::input, &session);

    midiOutputBox.setBounds(634, 12, 240, 24);
    midiOutputBox.setTooltip("MIDI Device used for MIDI Output to Quor.\nAlways required.");
    midiOutputBox.setTextWhenNoChoicesAvailable("No MIDI Outputs Available");
    midiOutputBox.addListener(this);
    addAndMakeVisible(midiOutputBox);
    midiOutputLabel.attachToComponent(&midiOutputBox, true);
    midiOutputLabel.setText("MIDI to Quor", juce::dontSendNotification);
    addAndMakeVisible(midiOutputLabel);
    outputPorts = std::make_unique<PortBoxView>(midiOutputBox, PortBoxView::Direction::output, &session);

    deviceIdBox.setBounds(634, 44, 120, 24);
    deviceIdBox.addListener(this);
    addAndMakeVisible(deviceIdBox);
    // A combo box reserves item ID 0 for "nothing selected", so each item's ID is the device ID
    // plus one: device 0 is item 1.
    for (int id = 0; id <= quor::sysex::maxDeviceId; ++id)
        deviceIdBox.addItem(juce::String(id), id + 1);
    // The box shows the session's device ID and tells it each new choice.
    deviceIdBox.setSelectedId(session.deviceId() + 1, juce::dontSendNotification);
    deviceIdBox.setTooltip("Sets which Quor to communicate with.\nMust match setting on the synth itself.");
    deviceIdLabel.attachToComponent(&deviceIdBox, true);
    deviceIdLabel.setText("Device ID", juce::dontSendNotification);
    addAndMakeVisible(deviceIdLabel);

    // Right of the tabs' buttons, above the tab area, as the device-ID box is;
    // over a tab's button it would take that button's clicks.
    connectionStatusLabel.setBounds(262, 44, 296, 26);
    connectionStatusLabel.setFont(quor::compat::font(13.0f));
    connectionStatusLabel.setMinimumHorizontalScale(0.8f);
    connectionStatusLabel.setColour(juce::Label::textColourId, juce::Colour(0xffffb74d));
    addAndMakeVisible(connectionStatusLabel);
    // Reads the state of both port views, so it has to come after they are made.
    showConnectionStatus();
    portWatch = std::make_unique<PortWatch>([this] { followPorts(); });
}

namespace
{
// Counts only the entries whose port is there now; a box can also hold entries for ports that have
// gone.
int presentPorts(const ports::PortBox& box)
{
    return static_cast<int>(std::count_if(box.entries.begin(), box.entries.end(),
                                          [](const ports::BoxEntry& entry) { return entry.present; }));
}
} // namespace

void ThessaryEditor::showConnectionStatus()
{
    showConnectionStatus(presentPorts(inputPorts->state()), presentPorts(outputPorts->state()));
}

void ThessaryEditor::showConnectionStatus(int inputs, int outputs)
{
    // The lists come out empty without a MIDI system; only then is it asked for,
    // through the lists' own sequencer handle (the boxes ask twice a second).
    const bool midiSystem = inputs > 0 || outputs > 0 || midiPortsCanBeListed();
    const juce::String text = quor::connectionStatusText(midiSystem, inputs, outputs);
    // Runs on every tick of the watch, so the label is touched only when its text differs.
    if (connectionStatusLabel.getText() != text)
    {
        connectionStatusLabel.setText(text, juce::dontSendNotification);
        connectionStatusLabel.setTooltip(quor::connectionStatusTooltip(midiSystem));
    }
}

ThessaryEditor::~ThessaryEditor()
{
    // The watch's callback uses this panel, so it stops before anything it reads is torn down.
    // Once the tabs are reset, firmwarePage() returns null.
    portWatch.reset();
    tabs.reset();
}

void ThessaryEditor::paint(juce::Graphics& g)
{
    g.fillAll(getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId));
}

void ThessaryEditor::resized()
{
    // Only the tabs follow the panel's size; the other controls keep the bounds the constructor
    // gave them.
    if (tabs != nullptr)
        tabs->setBounds(tabAreaFor(getWidth(), getHeight()));
}

FirmwareUpdatePage* ThessaryEditor::firmwarePage() const
{
    return tabs != nullptr ? dynamic_cast<FirmwareUpdatePage*>(tabs->getTabContentComponent(0)) : nullptr;
}

bool ThessaryEditor::isInterestedInFileDrag(const juce::StringArray& files)
{
    const auto* page = firmwarePage();
    return page != nullptr && page->acceptsDroppedFiles(files);
}

void ThessaryEditor::filesDropped(const juce::StringArray& files, int, int)
{
    if (auto* page = firmwarePage())
        page->loadDroppedFiles(files);
}

void ThessaryEditor::comboBoxChanged(juce::ComboBox* box)
{
    // One listener serves all three boxes, so the sender is told apart by its address.
    if (box == &midiOutputBox)
        outputPorts->chosen();
    else if (box == &midiInputBox)
        inputPorts->chosen();
    else if (box == &deviceIdBox)
        session.setDeviceId(quor::deviceByteFromItemId(deviceIdBox.getSelectedId()));
}

void ThessaryEditor::followPorts()
{
    // Asked once, so that both boxes follow the same answer.
    const bool updating = session.updateRunning();
    inputPorts->follow(updating);
    outputPorts->follow(updating);
    // Comes last because it counts the ports in the state the two calls above have just updated.
    showConnectionStatus();
}
