/*
 * Draws non-square progress bars with a known amount and alerts with an icon in its own way, and
 * hands the other cases back to LookAndFeel_V4. createAlertWindow() widens an alert to suit its
 * text and stores the message on it as a property; drawAlertBox() reads that property later and
 * lays the text out again. Both go through alertText(), so what is measured is what is drawn. The
 * colour of the bar's text rests on contrastRatio(), which compares relative luminances.
 */
#include "app/QuorLookAndFeel.h"

#include "app/JuceCompat.h"

#include <algorithm>
#include <cmath>

namespace
{
// What AlertWindow keeps for the icon at the left of the text, and the margins
// it puts around the text.
constexpr int iconSpace = 80;
constexpr int textTop = 30;
constexpr int rightMargin = 20;
// The icon within its space, with room to the text.
constexpr int iconSize = 56;
// The icon ends at 14 + 56 = 70, inside the 80 pixels kept for it.
constexpr int iconLeft = 14;

const juce::Identifier alertMessageProperty{"quorAlertMessage"};

// Undoes the sRGB gamma of each channel, then weights the channels by how bright they look. The
// weights add up to 1, so the result runs from 0 for black to 1 for white. Alpha plays no part.
double relativeLuminance(juce::Colour c)
{
    const auto linear = [](juce::uint8 channel)
    {
        const double v = channel / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.getRed()) + 0.7152 * linear(c.getGreen()) + 0.0722 * linear(c.getBlue());
}

// The alert's title and message as the framework lays them out, without its squeezing.
juce::AttributedString alertText(juce::LookAndFeel& lookAndFeel, juce::AlertWindow& alert,
                                 const juce::String& message)
{
    juce::AttributedString text;
    text.append(alert.getName(), lookAndFeel.getAlertWindowTitleFont());
    if (message.isNotEmpty())
        text.append("\n\n" + message, lookAndFeel.getAlertWindowMessageFont());
    // Colours only the text already there, so it has to follow both appends.
    text.setColour(alert.findColour(juce::AlertWindow::textColourId));
    text.setJustification(juce::Justification::topLeft);
    return text;
}

void drawIcon(juce::Graphics& g, juce::MessageBoxIconType type, juce::Rectangle<float> area)
{
    juce::Path icon;
    // The question mark stays for a type that is neither warning nor info.
    char character = '?';
    juce::Colour colour;
    if (type == juce::MessageBoxIconType::WarningIcon)
    {
        character = '!';
        icon.addTriangle(area.getCentreX(), area.getY(), area.getRight(), area.getBottom(), area.getX(),
                         area.getBottom());
        icon = icon.createPathWithRoundedCorners(5.0f);
        // Alpha 0x66 is 102/255 = 0.4, as strong as the ellipse's colour below.
        colour = juce::Colour(0x66ff2a00);
    }
    else
    {
        if (type == juce::MessageBoxIconType::InfoIcon)
            character = 'i';
        icon.addEllipse(area);
        colour = juce::Colour(0xff00b0b9).withAlpha(0.4f);
    }

    juce::GlyphArrangement glyph;
    glyph.addFittedText(quor::compat::font(area.getHeight() * 0.9f, juce::Font::bold),
                        juce::String::charToString(character), area.getX(), area.getY(), area.getWidth(),
                        area.getHeight(), juce::Justification::centred, 1);
    glyph.createPath(icon);
    // The glyph was added to the same path as the shape around it. With the even-odd rule it
    // becomes a hole, and the box's background shows through as the character.
    icon.setUsingNonZeroWinding(false);
    g.setColour(colour);
    g.fillPath(icon);
}
} // namespace

// A tie goes to black. For 0x808080, with a luminance of about 0.216, black reaches 5.3 and white
// 3.9, so the text is black.
juce::Colour QuorLookAndFeel::legibleTextColour(juce::Colour background)
{
    const auto black = juce::Colours::black, white = juce::Colours::white;
    return contrastRatio(background, black) >= contrastRatio(background, white) ? black : white;
}

double QuorLookAndFeel::contrastRatio(juce::Colour a, juce::Colour b)
{
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    // The 0.05 keeps the divisor above zero for black: white on black gives 1.05 / 0.05 = 21.
    // Putting the larger value on top makes the order of the arguments irrelevant.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

void QuorLookAndFeel::drawProgressBar(juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                                      double progress, const juce::String& textToShow)
{
    // The framework's round bar, and its spinning bar for an unknown amount.
    if (width == height || !(progress >= 0.0 && progress <= 1.0))
    {
        // The range test is negated as a whole so that NaN, which fails both comparisons, comes
        // here too.
        LookAndFeel_V4::drawProgressBar(g, bar, width, height, progress, textToShow);
        return;
    }

    const auto background = bar.findColour(juce::ProgressBar::backgroundColourId);
    const auto foreground = bar.findColour(juce::ProgressBar::foregroundColourId);
    const auto bounds = bar.getLocalBounds();
    const float radius = (float)height * 0.5f;
    // Whole pixels, so that the text changes colour exactly where the fill ends.
    const int filledWidth = juce::roundToInt(width * progress);
    // Both parts are cut at the same whole number, so they meet without gap or overlap: 200 pixels
    // at 0.333 give 67 filled and 133 empty.
    const auto filled = bounds.withWidth(filledWidth);
    const auto empty = bounds.withTrimmedLeft(filledWidth);

    {
        // The clip gives the two plain rectangles their round ends. It has to end with this block,
        // before the text sets clips of its own.
        const juce::Graphics::ScopedSaveState state(g);
        juce::Path track;
        track.addRoundedRectangle(bounds.toFloat(), radius);
        g.reduceClipRegion(track);
        g.setColour(background);
        g.fillRect(bounds);
        g.setColour(foreground);
        g.fillRect(filled);
    }

    if (textToShow.isEmpty())
        return;
    g.setFont((float)height * 0.6f);
    for (const auto& [part, colour] : {std::pair{filled, foreground}, std::pair{empty, background}})
    {
        if (part.isEmpty())
            continue;
        const juce::Graphics::ScopedSaveState state(g);
        g.reduceClipRegion(part);
        g.setColour(legibleTextColour(colour));
        // Centred in the whole bar, not in the part, so that the two clipped copies line up and a
        // letter across the boundary changes colour midway.
        g.drawText(textToShow, bounds, juce::Justification::centred, false);
    }
}

juce::AlertWindow* QuorLookAndFeel::createAlertWindow(const juce::String& title, const juce::String& message,
                                                      const juce::String& button1,
                                                      const juce::String& button2,
                                                      const juce::String& button3,
                                                      juce::MessageBoxIconType iconType, int numButtons,
                                                      juce::Component* associatedComponent)
{
    auto* alert = LookAndFeel_V4::createAlertWindow(title, message, button1, button2, button3, iconType,
                                                    numButtons, associatedComponent);
    if (iconType == juce::MessageBoxIconType::NoIcon)
        return alert;

    // Wide enough for the longest line of the text, as far as the screen allows.
    juce::TextLayout natural;
    // A width this large keeps the layout from wrapping, so only the text's own line breaks count.
    natural.createLayout(alertText(*this, *alert, message), 1.0e6f);
    // The 2 makes up for the pixel drawAlertBox() takes off each side. A text 300 wide asks for
    // 402; there, 402 - 2 - 80 - 20 gives 300 again.
    const int wanted = (int)std::ceil(natural.getWidth()) + iconSpace + rightMargin + 2;
    const int most = (int)(alert->getParentWidth() * 0.7f);
    // The present width is the floor of both terms, so an alert never shrinks. From 400, with 900
    // wanted and 700 allowed, it becomes 700; with only 300 allowed it stays at 400.
    const int newWidth = std::min(std::max(wanted, alert->getWidth()), std::max(most, alert->getWidth()));
    if (const int extra = newWidth - alert->getWidth(); extra > 0)
    {
        alert->setBounds(alert->getBounds().withSizeKeepingCentre(newWidth, alert->getHeight()));
        // The buttons keep their places from the old left edge, so half the growth brings them
        // back to the middle.
        for (auto* child : alert->getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*>(child))
                button->setTopLeftPosition(button->getPosition() + juce::Point<int>(extra / 2, 0));
    }
    alert->getProperties().set(alertMessageProperty, message);
    return alert;
}

void QuorLookAndFeel::drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert,
                                   const juce::Rectangle<int>& textArea, juce::TextLayout& textLayout)
{
    const auto type = alert.getAlertType();
    const auto* message = alert.getProperties().getVarPointer(alertMessageProperty);
    // An alert constructed directly, not through createAlertWindow(), has no such property and
    // keeps the framework's drawing.
    if (type == juce::MessageBoxIconType::NoIcon || message == nullptr)
    {
        LookAndFeel_V4::drawAlertBox(g, alert, textArea, textLayout);
        return;
    }

    const float cornerSize = 4.0f;
    g.setColour(alert.findColour(juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle(alert.getLocalBounds().toFloat(), cornerSize, 2.0f);
    const auto bounds = alert.getLocalBounds().reduced(1);
    g.reduceClipRegion(bounds);
    g.setColour(alert.findColour(juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle(bounds.toFloat(), cornerSize);

    drawIcon(g, type, juce::Rectangle<int>(iconLeft, textTop - 4, iconSize, iconSize).toFloat());

    const auto textBounds =
        juce::Rectangle<int>(bounds.getX() + iconSpace, textTop, bounds.getWidth() - iconSpace - rightMargin,
                             bounds.getHeight() - getAlertWindowButtonHeight() - 20);
    // Takes the place of the textLayout passed in, whose line breaks are the framework's.
    juce::TextLayout layout;
    layout.createLayout(alertText(*this, alert, message->toString()), (float)textBounds.getWidth());
    layout.draw(g, textBounds.toFloat());
}
