/*
 * Runs a table of MIDI system states and port counts through the status text, where an empty text
 * means that both directions have a port, then checks that the tooltip has content only when the
 * MIDI system is missing.
 */
#include "core/ConnectionStatus.h"

#include <gtest/gtest.h>

using quor::connectionStatusText;

TEST(ConnectionStatus, SaysWhatIsMissingFirstTheMidiSystemThenThePorts)
{
    const struct
    {
        bool midiSystem;
        int inputs, outputs;
        const char* text;
    } cases[] = {
        {false, 0, 0, "No MIDI system: the ALSA sequencer (/dev/snd/seq) won't open"},
        {true, 0, 0, "No MIDI ports: connect Quor by USB or a MIDI interface"},
        {true, 0, 3, "No MIDI input port: Quor's replies cannot come in"},
        {true, 2, 0, "No MIDI output port: nothing can be sent to Quor"},
        {true, 1, 1, ""},
        {true, 5, 4, ""},
    };
    for (const auto& c : cases)
    {
        // Names a failing row by its three inputs, which the compared texts alone would not show.
        SCOPED_TRACE(testing::Message() << c.midiSystem << " " << c.inputs << " " << c.outputs);
        EXPECT_EQ(connectionStatusText(c.midiSystem, c.inputs, c.outputs), c.text);
    }
    EXPECT_NE(quor::connectionStatusTooltip(false).find("snd-seq"), std::string::npos);
    EXPECT_EQ(quor::connectionStatusTooltip(true), "");
}
