// How the progress window and the alerts look, read from their pixels: the
// percentage on the bar, the icons and the lines of the alerts' texts.

#include <gtest/gtest.h>

#include "app/DemoBackgroundThread.h"
#include "app/FirmwareUpdatePage.h"
#include "app/QuorLookAndFeel.h"
#include "support/TransferWindow.h"

#include <memory>
#include <vector>

using namespace quor::fixtures;

namespace
{
// Set QUOR_LOOK_DIR to keep what the tests look at as PNG files.
void keep(const juce::Image& image, const juce::String& name)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable("QUOR_LOOK_DIR", {});
    if (folder.isEmpty())
        return;
    const juce::File file = juce::File(folder).getChildFile(name + ".png");
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(image, out);
}

juce::Image snapshot(juce::Component& component)
{
    return component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f);
}

// The strongest contrast of the text's pixels against the bar under them, in
// the filled part and in the empty part (0 where a part holds no text).
struct TextContrast
{
    double filled = 0.0, empty = 0.0;
};

TextContrast textContrast(const juce::Image& withText, const juce::Image& withoutText, int filledWidth)
{
    TextContrast result;
    for (int y = 0; y < withText.getHeight(); ++y)
        for (int x = 0; x < withText.getWidth(); ++x)
        {
            const auto ink = withText.getPixelAt(x, y), bar = withoutText.getPixelAt(x, y);
            if (ink == bar)
                continue;
            auto& strongest = x < filledWidth ? result.filled : result.empty;
            strongest = std::max(strongest, QuorLookAndFeel::contrastRatio(ink, bar));
        }
    return result;
}

// Rows of the image's area that hold text, in bands of touching rows.
int textBands(const juce::Image& image, juce::Rectangle<int> area, juce::Colour background)
{
    int bands = 0;
    bool inBand = false;
    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        bool ink = false;
        for (int x = area.getX(); x < area.getRight() && !ink; ++x)
            ink = QuorLookAndFeel::contrastRatio(image.getPixelAt(x, y), background) > 3.0;
        bands += ink && !inBand;
        inBand = ink;
    }
    return bands;
}

class LookTest : public testing::Test
{
protected:
    ScopedQuorLookAndFeel look;
};
} // namespace

TEST_F(LookTest, PercentageReadsOnTheFilledAndTheEmptyPartOfTheBar)
{
    // The worker's window takes its bar's colours on construction.
    {
        QuorSession session;
        DemoBackgroundThread colouring(session);
    }

    for (const double fraction : {0.0, 0.5, 1.0})
    {
        SCOPED_TRACE(fraction);
        // A bar shows the value it starts with at once, without gliding there.
        double progress = fraction;
        std::unique_ptr<juce::AlertWindow> window(
            juce::LookAndFeel::getDefaultLookAndFeel().createAlertWindow(
                progressWindowTitle, {}, "Cancel", {}, {}, juce::MessageBoxIconType::NoIcon, 1, nullptr));
        window->addProgressBarComponent(progress);
        window->setMessage("20 kBytes");
        auto* bar = findChild<juce::ProgressBar>(*window);
        ASSERT_NE(bar, nullptr);
        keep(snapshot(*window), "progress-" + juce::String(juce::roundToInt(fraction * 100)));

        const auto withText = snapshot(*bar);
        bar->setPercentageDisplay(false);
        const auto contrast =
            textContrast(withText, snapshot(*bar), juce::roundToInt(bar->getWidth() * fraction));
        if (fraction > 0.0)
        {
            EXPECT_GE(contrast.filled, 4.5);
        }
        if (fraction < 1.0)
        {
            EXPECT_GE(contrast.empty, 4.5);
        }
    }
}

TEST_F(LookTest, AlertsShowTheirIconWholeAndBreakTheirTextOnlyAtItsLineBreaks)
{
    quor::UpdateFileRefusal byteAbove7F, emptyFile;
    byteAbove7F.rule = quor::UpdateFileRefusal::Rule::byteAbove7F;
    byteAbove7F.message = 4096;
    byteAbove7F.offset = 33'554'431;
    byteAbove7F.byte = 0xF0;
    emptyFile.rule = quor::UpdateFileRefusal::Rule::emptyFile;
    struct Case
    {
        const char* name;
        PageAlert alert;
        int lines; // the title's and the message's, blank ones left out
    };
    const std::vector<Case> cases{
        {"completed", transferOutcomeAlert(0), 3},
        {"cancelled", transferOutcomeAlert(0xFA), 2},
        {"error", transferOutcomeAlert(0x05), 4},
        {"cannot-open",
         {juce::MessageBoxIconType::WarningIcon, "File Chooser", "Could not open specified file"},
         2},
        // The longest reason line a refused file gets.
        {"not-an-update-file", refusedFileAlert(byteAbove7F), 4},
        {"empty-file", refusedFileAlert(emptyFile), 4},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<juce::AlertWindow> alert(juce::LookAndFeel::getDefaultLookAndFeel().createAlertWindow(
            c.alert.title, c.alert.message, "OK", {}, {}, c.alert.icon, 1, nullptr));
        const auto image = snapshot(*alert);
        keep(image, "alert-" + juce::String(c.name));
        const auto background = alert->findColour(juce::AlertWindow::backgroundColourId);
        const int w = image.getWidth(), h = image.getHeight();

        // Just inside the outline, along the left and the top edge, nothing but the box.
        int marked = 0;
        for (int i = 6; i < h - 6; ++i)
            for (int x = 3; x < 6; ++x)
                marked += image.getPixelAt(x, i) != background;
        for (int i = 6; i < w - 6; ++i)
            for (int y = 3; y < 6; ++y)
                marked += image.getPixelAt(i, y) != background;
        EXPECT_EQ(marked, 0) << "the icon reaches the alert's edge";
        int icon = 0;
        for (int y = 6; y < h / 2; ++y)
            for (int x = 6; x < 76; ++x)
                icon += image.getPixelAt(x, y) != background;
        EXPECT_GT(icon, 400) << "no icon";

        auto* button = findChild<juce::TextButton>(*alert);
        ASSERT_NE(button, nullptr);
        const auto textArea = juce::Rectangle<int>(80, 20, w - 90, button->getY() - 24);
        EXPECT_EQ(textBands(image, textArea, background), c.lines);
    }
}
