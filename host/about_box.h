#pragma once
// The plug-in's about box. Shows the text modally: a GTK message dialog when a display can
// be opened, otherwise the text on standard output. HUEVANE_ABOUT_STDOUT=1 in the
// environment forces standard output (for runs under a test display); an installed hook
// replaces both (for tests in the same process).
#include <functional>
#include <string>

#include "host/filter_api.h"

void ShowAboutBox(const AboutRecord* about, int16 dialog_id, const std::string& text);

namespace huevane::about {

using about_hook = std::function<void(int16 dialog_id, const std::string& text)>;
// Replaces the dialog; an empty hook restores it.
void set_about_hook(about_hook hook);

} // namespace huevane::about
