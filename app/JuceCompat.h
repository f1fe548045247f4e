#pragma once

// What differs between the framework versions the app builds with: JUCE 7.0.5
// (Debian 12) and JUCE 8 (Debian 13). Each difference is handled here once, so
// the rest of the code reads the same for both and neither build uses an API
// the other deprecates.

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX || JUCE_BSD
// The event loop's internal hooks, used by XEventPump; JUCE 8 renamed the header.
#if JUCE_MAJOR_VERSION >= 8
#define QUOR_JUCE_EVENT_LOOP_INTERNAL_HEADER <juce_events/native/juce_EventLoopInternal_linux.h>
#else
#define QUOR_JUCE_EVENT_LOOP_INTERNAL_HEADER <juce_events/native/juce_linux_EventLoopInternal.h>
#endif
#endif

namespace quor::compat
{
// A font of the given height and style in the default typeface. JUCE 8 takes a
// FontOptions, whose default "portable" metrics size and place text
// differently; the legacy metrics keep the look JUCE 7 gives.
inline juce::Font font(float height, int styleFlags = juce::Font::plain)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font{
        juce::FontOptions{height, styleFlags}.withMetricsKind(juce::TypefaceMetricsKind::legacy)};
#else
    return juce::Font{height, styleFlags};
#endif
}

// A document window that tells the window manager it is resizable, and so its
// size limits, as JUCE 7 does. On Linux JUCE 8 marks a resizable window with
// the system's title bar as resizable only where the system resizes
// borderless windows (Windows, macOS): the window manager then offers no
// resizing and never learns the limits.
class DocumentWindow : public juce::DocumentWindow
{
public:
    using juce::DocumentWindow::DocumentWindow;

#if JUCE_MAJOR_VERSION >= 8 && (JUCE_LINUX || JUCE_BSD)
    int getDesktopWindowStyleFlags() const override
    {
        auto flags = juce::DocumentWindow::getDesktopWindowStyleFlags();
        if (isResizable() && (flags & juce::ComponentPeer::windowHasTitleBar) != 0)
            flags |= juce::ComponentPeer::windowIsResizable;
        return flags;
    }
#endif
};

// The width of a line of text laid out in the font.
inline float stringWidth(const juce::Font& font, const juce::String& text)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::GlyphArrangement::getStringWidth(font, text);
#else
    return font.getStringWidthFloat(text);
#endif
}
} // namespace quor::compat
