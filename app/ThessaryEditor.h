#pragma once

#include "app/PortBoxView.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class FirmwareUpdatePage;
class QuorSession;

// The tab host: one tab, "Firmware Upgrade", in the window's background colour.
class MasterTabComponent : public juce::TabbedComponent
{
public:
    MasterTabComponent();
    void lookAndFeelChanged() override;
    // Every tab takes the look and feel's window background colour.
    void applyTabColours();
};

// Where the tab area goes for a panel of the given size.
juce::Rectangle<int> tabAreaFor(int width, int height);

// The main panel: logo, the three connection controls and the tab host. An update file
// dropped anywhere on it goes to the firmware page, which decides whether to load it.
class ThessaryEditor : public juce::Component,
                       public juce::ComboBox::Listener,
                       public juce::FileDragAndDropTarget
{
public:
    explicit ThessaryEditor(QuorSession& sessionToUse);
    ~ThessaryEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void comboBoxChanged(juce::ComboBox* box) override;
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

    // The "Firmware Upgrade" tab's page, or null once the tabs are gone.
    FirmwareUpdatePage* firmwarePage() const;

    // Says under the boxes what is missing, from how many ports they list
    // (the boxes' own count, or the given one).
    void showConnectionStatus();
    void showConnectionStatus(int inputPorts, int outputPorts);

    std::unique_ptr<MasterTabComponent> tabs;
    juce::ImageComponent logo;
    juce::ComboBox midiOutputBox;
    juce::Label midiOutputLabel;
    juce::ComboBox midiInputBox;
    juce::Label midiInputLabel;
    juce::ComboBox deviceIdBox;
    juce::Label deviceIdLabel;
    // Under the port boxes: no MIDI system, or no ports; empty otherwise.
    juce::Label connectionStatusLabel;
    QuorSession& session;

    // What the port boxes show and which ports are chosen in them; they
    // follow the system's lists as ports come and go.
    std::unique_ptr<PortBoxView> inputPorts;
    std::unique_ptr<PortBoxView> outputPorts;
    // Reads both lists again (followPorts); declared last, so it stops first.
    std::unique_ptr<PortWatch> portWatch;

    // Both boxes follow the lists read now; while an update runs they only
    // show which of their ports have gone.
    void followPorts();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ThessaryEditor)
};
