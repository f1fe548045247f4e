// Quor Manager: the desktop companion for the Quor synthesizer.
// Copyright (C) 2026 the Quor Manager developers. GPL-3.0-or-later.

#include "app/ThessaryEditorApplication.h"

START_JUCE_APPLICATION(ThessaryEditorApplication)
