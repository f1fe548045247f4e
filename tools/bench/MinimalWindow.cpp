// quor-bench-minimal-window: the least a JUCE application does to show a
// window like the app's (same size, native title bar, filled background, one
// line of text in the app's typeface), as the baseline for the app's start-up
// time and memory. The text matters: the framework builds its font list on
// the first text it lays out, a cost any window with words in it pays.

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/JuceCompat.h"
#include "app/Typeface.h"

namespace
{
class Filled : public juce::Component
{
public:
    // Laid out when built, as the app's labels, tabs and boxes are: the
    // window's first paint then has its text.
    Filled() : textWidth(quor::compat::stringWidth(font, text)) {}

    void paint(juce::Graphics& g) override
    {
        g.fillAll(getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId));
        g.setColour(juce::Colours::white);
        g.setFont(font);
        g.drawText(text, juce::Rectangle<float>(12.0f, 12.0f, textWidth + 2.0f, font.getHeight()),
                   juce::Justification::topLeft);
    }

private:
    const juce::String text = "MIDI from Quor";
    const juce::Font font = quor::compat::font(15.0f);
    const float textWidth;
};

class MinimalWindowApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Minimal Window"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String&) override
    {
        window = std::make_unique<juce::DocumentWindow>(
            getApplicationName(),
            juce::Desktop::getInstance().getDefaultLookAndFeel().findColour(
                juce::ResizableWindow::backgroundColourId),
            juce::DocumentWindow::allButtons, true);
        window->setUsingNativeTitleBar(true);
        auto* content = new Filled;
        content->setSize(1024, 600);
        window->setContentOwned(content, true);
        window->centreWithSize(window->getWidth(), window->getHeight());
        window->setVisible(true);
        useApplicationTypeface();
    }

    void shutdown() override { window.reset(); }

private:
    std::unique_ptr<juce::DocumentWindow> window;
};
} // namespace

START_JUCE_APPLICATION(MinimalWindowApplication)
