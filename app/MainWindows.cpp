// Quor Manager: the desktop companion for the Quor synthesizer.
// Copyright (C) 2026 the Quor Manager developers. GPL-3.0-or-later.

#include "app/ThessaryEditorApplication.h"

JUCE_CREATE_APPLICATION_DEFINE(ThessaryEditorApplication)

// A Windows GUI program has no terminal to print options' answers to.
JUCE_MAIN_FUNCTION_DEFINITION
