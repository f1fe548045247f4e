/*
 * Shows what the session has received as an edit buffer name, a summary line and a grid of slots,
 * and lets the user save or clear it. Session callbacks only schedule an update on the message
 * thread; it ends in refresh(), which rewrites the labels and button states and repaints the grid,
 * whose paint() asks slotLine() for each slot. The page holds no dump data of its own, so each
 * refresh reads the session afresh. The file dialog, the clear question and the alert are
 * replaceable functions.
 */
#include "app/SynthMemoryPage.h"

#include "app/JuceCompat.h"
#include "core/DumpRecord.h"

const char* const SynthMemoryPage::hintText =
    "Quor sends its dumps from its own menu. The edit buffer and the slots fill in here as they arrive; "
    "each slot's patch name is asked for when its dump comes.";
const char* const SynthMemoryPage::clearQuestion =
    "Forget everything Quor has sent in this session? What has not been saved to a file is lost.";

namespace
{
// The escaped bytes are an ellipsis in UTF-8, which needs fromUTF8 because the plain String
// constructor expects ASCII.
const juce::String saveButtonText = juce::String::fromUTF8("Save as .syx\xe2\x80\xa6");

juce::File chooseWithFramework()
{
    juce::FileChooser chooser("Save what Quor sent as a .syx file",
                              juce::File::getCurrentWorkingDirectory().getChildFile("quor-memory.syx"),
                              "*.syx", true, false, nullptr);
    // Blocks until the dialog closes; true makes the framework warn before an existing file is
    // overwritten.
    if (chooser.browseForFileToSave(true))
        return chooser.getResult();
    return {};
}

// Returns at once and answers later through the callback. Only result 1, the first button, counts
// as agreement, so cancelling or dismissing the box answers false.
void askWithFramework(std::function<void(bool)> answer)
{
    juce::AlertWindow::showAsync(juce::MessageBoxOptions()
                                     .withIconType(juce::MessageBoxIconType::QuestionIcon)
                                     .withTitle("Clear Synth Memory")
                                     .withMessage(SynthMemoryPage::clearQuestion)
                                     .withButton("Clear")
                                     .withButton("Cancel"),
                                 [answer = std::move(answer)](int result) { answer(result == 1); });
}

// Only 1 takes the singular; 0 gives "0 bytes".
juce::String byteCount(std::size_t bytes)
{
    return bytes == 1 ? juce::String("1 byte") : juce::String(static_cast<juce::int64>(bytes)) + " bytes";
}
} // namespace

SynthMemoryPage::SynthMemoryPage(QuorSession& sessionToUse)
    : showAlert(showAlertWithFramework), chooseSaveFile(chooseWithFramework), confirmClear(askWithFramework),
      session(sessionToUse)
{
    hintLabel.setText(hintText, juce::dontSendNotification);
    hintLabel.setJustificationType(juce::Justification::topLeft);
    hintLabel.setMinimumHorizontalScale(1.0f); // two lines rather than one squeezed
    addAndMakeVisible(hintLabel);

    editBufferLabel.setText("Edit buffer:", juce::dontSendNotification);
    addAndMakeVisible(editBufferLabel);
    editBufferValue.setFont(editBufferValue.getFont().boldened());
    addAndMakeVisible(editBufferValue);
    addAndMakeVisible(countLabel);

    saveButton.setButtonText(saveButtonText);
    saveButton.setTooltip("Writes every dump and patch name Quor sent, byte for byte, in the order they "
                          "arrived, to a .syx file any SysEx tool can load.");
    saveButton.addListener(this);
    addAndMakeVisible(saveButton);
    clearButton.setButtonText("Clear");
    clearButton.setTooltip("Forgets everything received, after asking.");
    clearButton.addListener(this);
    addAndMakeVisible(clearButton);

    saveStatusLabel.setJustificationType(juce::Justification::centredLeft);
    addAndMakeVisible(saveStatusLabel);

    // The height is fixed by the slot count: 128 slots in 4 columns make 32 rows of 13 pixels, and
    // with the 16 of the header that is 432. The width is only a start, as resized() sets it
    // again.
    grid.setSize(1000, SlotGrid::headerHeight +
                           SlotGrid::rowHeight * static_cast<int>(quor::slotCount) / SlotGrid::columns);
    // False leaves ownership with the page: the grid is a member, and the viewport must not delete
    // it.
    gridView.setViewedComponent(&grid, false);
    gridView.setScrollBarsShown(true, false);
    addAndMakeVisible(gridView);

    // Setting the size runs resized(), which lays out the children set up above. Listening starts
    // last, so a callback finds a finished page.
    setSize(1016, 520);
    refresh();
    session.addListener(*this);
}

SynthMemoryPage::~SynthMemoryPage()
{
    // The order matters: once the page is off the listener list nothing can schedule another
    // update, so cancelling then removes the last one that could reach a half-destroyed page.
    session.removeListener(*this);
    cancelPendingUpdate();
}

void SynthMemoryPage::resized()
{
    // The buttons hang from the right edge and the texts take what is left. At a width of 1016 the
    // hint ends at 734, Save runs from 742 to 882 and Clear from 890 to 1000. Sizes that would
    // turn negative on a small page are held at 0.
    const int width = getWidth();
    hintLabel.setBounds(8, 4, std::max(0, width - 290), 36);
    saveButton.setBounds(width - 274, 8, 140, 24);
    clearButton.setBounds(width - 126, 8, 110, 24);
    editBufferLabel.setBounds(8, 42, 80, 22);
    editBufferValue.setBounds(88, 42, 260, 22);
    countLabel.setBounds(356, 42, std::max(0, width - 364), 22);
    const int gridTop = 68;
    const int statusHeight = 22;
    gridView.setBounds(8, gridTop, std::max(0, width - 16),
                       std::max(0, getHeight() - gridTop - statusHeight - 4));
    // The grid follows the width the viewport can show, but never goes below 400. The horizontal
    // scroll bar is off, so in a narrower view the right-hand part is cut off. The height stays as
    // the constructor set it.
    grid.setSize(std::max(400, gridView.getMaximumVisibleWidth()), grid.getHeight());
    saveStatusLabel.setBounds(8, getHeight() - statusHeight - 2, std::max(0, width - 16), statusHeight);
}

void SynthMemoryPage::synthStateChanged()
{
    // Two changes come for one message, and hundreds for a whole dump: shown once they have settled.
    triggerAsyncUpdate();
}

void SynthMemoryPage::dumpRecordChanged()
{
    triggerAsyncUpdate();
}

// A slot is in one of three states: not received, received with its name still outstanding, or
// received and named. The page's grid draws the first two dimmer, going by the two flags.
SynthMemoryPage::SlotLine SynthMemoryPage::slotLine(std::size_t slot) const
{
    const auto& dumps = session.dumpRecord();
    SlotLine line;
    line.slot = juce::String(static_cast<int>(slot));
    line.received = dumps.slotReceived(slot);
    // Leaves before the slot's record is read, so location stays empty and named stays false.
    if (!line.received)
    {
        line.name = "not received";
        return line;
    }
    const auto& record = session.synthState().slots()[slot];
    // The number is padded to three digits so that locations line up: bank 1 and number 7 give
    // "1-007".
    line.location = juce::String(record[quor::slotRecordBank]) + "-" +
                    juce::String(record[quor::slotRecordNumber]).paddedLeft('0', 3);
    line.named = dumps.slotNameReceived(slot);
    if (line.named)
    {
        const auto& name = session.synthState().names()[slot];
        // The name is passed as exactly patchNameLength bytes, with no search for a terminator, so
        // the stored name must be at least that long.
        const auto text = quor::displayName(
            quor::Bytes(reinterpret_cast<const std::uint8_t*>(name.data()), quor::patchNameLength));
        line.name = juce::String(text);
    }
    else
    {
        line.name = "name asked for";
    }
    return line;
}

void SynthMemoryPage::refresh()
{
    const auto& dumps = session.dumpRecord();
    if (dumps.patchReceived())
        editBufferValue.setText(quor::patchNameOf(quor::Bytes(session.synthState().patch())),
                                juce::dontSendNotification);
    else
        editBufferValue.setText("not received", juce::dontSendNotification);
    editBufferValue.setAlpha(dumps.patchReceived() ? 1.0f : 0.55f);

    // With 3 slots, 2 names, an edit buffer and 6 messages of 900 bytes in all this reads
    // "Received: 3 of 128 slots, 2 names, the edit buffer  (6 messages, 900 bytes, kept in the
    // order they arrived)".
    juce::String count;
    if (dumps.empty())
        count = "Nothing received yet.";
    else
        count << "Received: " << static_cast<int>(dumps.slotsReceived()) << " of "
              << static_cast<int>(quor::slotCount) << " slots, "
              << static_cast<int>(dumps.slotNamesReceived()) << " names"
              << (dumps.patchReceived() ? ", the edit buffer" : "") << "  ("
              << static_cast<int>(dumps.messageCount()) << " messages, " << byteCount(dumps.bytes().size())
              << ", kept in the order they arrived)";
    countLabel.setText(count, juce::dontSendNotification);

    saveButton.setEnabled(!dumps.empty());
    clearButton.setEnabled(!dumps.empty());
    // The grid stores no text, so a repaint is all it needs to pick up new slots and names.
    grid.repaint();
}

void SynthMemoryPage::buttonClicked(juce::Button* button)
{
    if (button == &saveButton)
        saveAs();
    else if (button == &clearButton)
        clear();
}

void SynthMemoryPage::saveAs()
{
    // The button is disabled for an empty record, but this method is public and can be called
    // without it.
    if (session.dumpRecord().empty())
        return;
    const auto file = chooseSaveFile();
    // A cancelled dialog leaves the status line with the result of the previous save.
    if (file == juce::File())
        return;
    saveTo(file);
}

void SynthMemoryPage::saveTo(const juce::File& file)
{
    // The counts are taken before the save and used afterwards in the status text.
    const auto& dumps = session.dumpRecord();
    const auto messages = dumps.messageCount();
    const auto bytes = dumps.bytes().size();
    // An empty string means the file was written; anything else is the reason it was not, shown
    // both in the status line and in the alert.
    const auto error = session.saveDumps(file.getFullPathName().toStdString());
    if (!error.empty())
    {
        saveStatusLabel.setText("Not saved: " + juce::String(error), juce::dontSendNotification);
        showAlert({juce::MessageBoxIconType::WarningIcon, "Synth Memory",
                   "The dumps could not be saved as " + file.getFullPathName() + ".\n" + juce::String(error) +
                       "\n\nNothing is lost: everything received is still here. Please choose another "
                       "folder and save again."});
        return;
    }
    saveStatusLabel.setText("Saved " + juce::String(static_cast<int>(messages)) + " messages (" +
                                byteCount(bytes) + ") as " + file.getFullPathName(),
                            juce::dontSendNotification);
}

void SynthMemoryPage::clear()
{
    if (session.dumpRecord().empty())
        return;
    // The answer may come after the page is gone, so the callback holds a SafePointer, which turns
    // null when the component is deleted, and not a bare this.
    confirmClear(
        [page = juce::Component::SafePointer<SynthMemoryPage>(this)](bool agreed)
        {
            if (!agreed || page == nullptr)
                return;
            page->session.clearSynthMemory();
            // The last save's message would otherwise stand beside an empty record.
            page->saveStatusLabel.setText({}, juce::dontSendNotification);
            page->refresh();
        });
}

void SynthMemoryPage::SlotGrid::paint(juce::Graphics& g)
{
    const auto text = findColour(juce::Label::textColourId);
    const int columnWidth = getWidth() / columns;
    // 128 slots in 4 columns give 32 rows; a slot count that did not divide evenly would need one
    // row more.
    const int rows = static_cast<int>(quor::slotCount) / columns;
    const auto font = quor::compat::font(12.0f);
    g.setFont(font.boldened());
    g.setColour(text.withAlpha(0.7f));
    for (int column = 0; column < columns; ++column)
    {
        // Within a column the number takes 30 pixels, the location 44 from 38 on, and the name
        // starts at 88 and stops 4 short of the next column.
        const int x = column * columnWidth;
        g.drawText("Slot", x, 0, 30, headerHeight, juce::Justification::centredRight);
        g.drawText("Patch", x + 38, 0, 44, headerHeight, juce::Justification::centredLeft);
        g.drawText("Name", x + 88, 0, columnWidth - 92, headerHeight, juce::Justification::centredLeft);
    }
    g.setFont(font);
    for (int slot = 0; slot < static_cast<int>(quor::slotCount); ++slot)
    {
        // Slots run down each column before moving right. Slot 37 is in column 37 / 32 = 1 and row
        // 37 % 32 = 5, so its top is at 16 + 5 * 13 = 81.
        const int x = (slot / rows) * columnWidth;
        const int y = headerHeight + (slot % rows) * rowHeight;
        const auto line = page.slotLine(static_cast<std::size_t>(slot));
        g.setColour(text.withAlpha(line.received ? 0.8f : 0.4f));
        g.drawText(line.slot, x, y, 30, rowHeight, juce::Justification::centredRight);
        g.drawText(line.location, x + 38, y, 44, rowHeight, juce::Justification::centredLeft);
        // The name has its own shade: while it is outstanding its placeholder is dim beside a
        // brighter number and location.
        g.setColour(text.withAlpha(line.named ? 1.0f : 0.4f));
        g.drawText(line.name, x + 88, y, columnWidth - 92, rowHeight, juce::Justification::centredLeft);
    }
}
