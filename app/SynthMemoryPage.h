#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/PageAlert.h"
#include "session/QuorSession.h"

#include <functional>

// The "Synth Memory" tab: what Quor has sent of its own accord in this
// session, filling in as it arrives: the edit buffer's patch name and the 128
// slots (the patch location each refers to and that patch's name once the
// synth has answered for it). Everything received can be saved as a .syx file
// exactly as it came, in arrival order, or cleared. It shows the session and
// tells it what the user did.
class SynthMemoryPage : public juce::Component,
                        public juce::Button::Listener,
                        public QuorSession::Listener,
                        private juce::AsyncUpdater
{
public:
    explicit SynthMemoryPage(QuorSession& sessionToUse);
    ~SynthMemoryPage() override;

    void buttonClicked(juce::Button* button) override;
    void resized() override;
    // Shown anew once the dispatcher is done with what came in.
    void synthStateChanged() override;
    void dumpRecordChanged() override;

    // Shows the session's copy now.
    void refresh();
    // Asks for a file and writes the record to it.
    void saveAs();
    void saveTo(const juce::File& file);
    // Asks first; clears only when the user agrees.
    void clear();

    // What a slot's line shows: its number, the patch location it refers to
    // and the patch's name, or that nothing (or no name yet) was received.
    struct SlotLine
    {
        juce::String slot;
        juce::String location; // "bank-number", empty while not received
        juce::String name;
        bool received = false;
        bool named = false;
    };
    SlotLine slotLine(std::size_t slot) const;

    // Replaceable views of the outside world; the defaults are the framework's.
    std::function<void(const PageAlert&)> showAlert;
    // Returns the chosen file, or a default File when the user cancelled.
    std::function<juce::File()> chooseSaveFile;
    // Asks whether to clear, and answers true to go ahead (possibly later).
    std::function<void(std::function<void(bool)>)> confirmClear;

    QuorSession& session;

    juce::Label hintLabel;
    juce::Label editBufferLabel;
    juce::Label editBufferValue;
    juce::Label countLabel;
    juce::TextButton saveButton;
    juce::TextButton clearButton;
    juce::Label saveStatusLabel;

    static const char* const hintText;
    static const char* const clearQuestion;

    // The 128 slots in four columns, drawn from the page's slotLine.
    class SlotGrid : public juce::Component
    {
    public:
        explicit SlotGrid(const SynthMemoryPage& pageToShow) : page(pageToShow) {}
        void paint(juce::Graphics& g) override;
        static constexpr int columns = 4;
        static constexpr int rowHeight = 13;
        static constexpr int headerHeight = 16;

    private:
        const SynthMemoryPage& page;
    };
    SlotGrid grid{*this};
    juce::Viewport gridView;

private:
    void handleAsyncUpdate() override { refresh(); }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SynthMemoryPage)
};
