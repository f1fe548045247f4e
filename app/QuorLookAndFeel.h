#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The framework's look with three things made legible: the percentage on the
// progress bar, the alerts' icons and the line breaks of the alerts' texts.
class QuorLookAndFeel : public juce::LookAndFeel_V4
{
public:
    // The percentage is drawn twice, each copy clipped to one part of the bar and
    // in the colour that reads best on it: one colour cannot suit both the filled
    // and the empty part.
    void drawProgressBar(juce::Graphics& g, juce::ProgressBar& bar, int width, int height, double progress,
                         const juce::String& textToShow) override;

    // The framework's alert draws its icon larger than the space it keeps for it,
    // partly outside the box, and squeezes the text so that its last line ends in a
    // lone word. Here the icon sits whole in its space, and the text breaks only
    // where it has line breaks, unless a line cannot fit on the screen.
    juce::AlertWindow* createAlertWindow(const juce::String& title, const juce::String& message,
                                         const juce::String& button1, const juce::String& button2,
                                         const juce::String& button3, juce::MessageBoxIconType iconType,
                                         int numButtons, juce::Component* associatedComponent) override;
    void drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                      juce::TextLayout& textLayout) override;

    // Black or white, whichever stands out more against the background.
    static juce::Colour legibleTextColour(juce::Colour background);
    // The contrast ratio of two colours as the web's accessibility guidelines
    // define it: 1 (the same) to 21 (black on white).
    static double contrastRatio(juce::Colour a, juce::Colour b);
};

// Makes a QuorLookAndFeel the default look of every window while it lives.
class ScopedQuorLookAndFeel
{
public:
    ScopedQuorLookAndFeel() { juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel); }
    ~ScopedQuorLookAndFeel() { juce::LookAndFeel::setDefaultLookAndFeel(nullptr); }

private:
    QuorLookAndFeel lookAndFeel;
    JUCE_DECLARE_NON_COPYABLE(ScopedQuorLookAndFeel)
};
