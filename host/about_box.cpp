/*
 * ShowAboutBox tries three outlets in order: an installed hook, a modal GTK dialog, then standard
 * output. The hook lives in one function-local static that set_about_hook writes and ShowAboutBox
 * reads, so an installed hook outranks both the dialog and the environment switch.
 */
#include "host/about_box.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtk/gtk.h>

namespace huevane::about {
namespace {

about_hook& hook_slot() {
    static about_hook hook;
    return hook;
}

bool forced_to_stdout() {
    const char* v = std::getenv("HUEVANE_ABOUT_STDOUT");
    // Only the exact value "1" counts; "true" or "yes" leave the dialog on.
    return v != nullptr && std::strcmp(v, "1") == 0;
}

bool show_gtk_dialog(const std::string& text) {
    // gtk_init_check fails without a display; GTK stays initialised for the process after
    // the first success, which is harmless for later calls.
    if (!gtk_init_check(nullptr, nullptr)) return false;
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_run(GTK_DIALOG(dialog));
    // Destroying the dialog and then draining pending events processes its removal, since no GTK
    // main loop runs in this host.
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    return true;
}

} // namespace

void set_about_hook(about_hook hook) { hook_slot() = std::move(hook); }

} // namespace huevane::about

void ShowAboutBox(const AboutRecord* /*about*/, int16 dialog_id, const std::string& text) {
    using namespace huevane::about;
    if (hook_slot()) {
        hook_slot()(dialog_id, text);
        return;
    }
    // A GTK start that fails, as without a display, falls through to standard output, as the
    // environment switch does.
    if (!forced_to_stdout() && show_gtk_dialog(text)) return;
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
