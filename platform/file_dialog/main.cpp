// huevane-file-dialog: shows one GTK 3 file chooser and reports the choice.
//
//   huevane-file-dialog open|save [--filter EXT] [--default PATH] [--title TEXT] [--parent XID]
//
// The chosen path goes to standard output as UTF-8, without a line end. Exit status: 0 a
// path was chosen, 1 cancelled, 2 error (bad arguments, no display).
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/file_dialog.h"

namespace {

constexpr int k_chosen = 0;
constexpr int k_cancelled = 1;
constexpr int k_failed = 2;

// "*.[cC][uU][bB][eE]": GTK's patterns regard case, the file systems' names do not agree.
std::string any_case_pattern(const std::string& ext) {
    std::string p = "*.";
    for (const char c : ext) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (letter) {
            p += '[';
            p += static_cast<char>(c | 0x20);
            p += static_cast<char>(c & ~0x20);
            p += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            p += '[';
            p += c;
            p += ']';
        } else {
            p += c;
        }
    }
    return p;
}

// GTK would ask about the name as typed; the file written is the final name, extension added
// ("look" writes look.cube when that is there), so the question is ours and about that file.
// True when the final name may be written.
bool may_replace(GtkWindow* chooser, const std::string& title, const std::string& final_name) {
    if (!g_file_test(final_name.c_str(), G_FILE_TEST_EXISTS)) return true;
    gchar* base = g_filename_display_basename(final_name.c_str());
    gchar* dir_path = g_path_get_dirname(final_name.c_str());
    gchar* dir = g_filename_display_basename(dir_path);
    const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
    GtkWidget* ask =
        gtk_message_dialog_new(chooser, flags, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                               "A file named \u201c%s\u201d already exists.  Do you want to replace it?", base);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(ask),
                                             "The file already exists in \u201c%s\u201d.  Replacing it will "
                                             "overwrite its contents.",
                                             dir);
    gtk_dialog_add_buttons(GTK_DIALOG(ask), "_Cancel", GTK_RESPONSE_CANCEL, "_Replace", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(ask), GTK_RESPONSE_ACCEPT);
    gtk_window_set_title(GTK_WINDOW(ask), title.c_str());
    const bool replace = gtk_dialog_run(GTK_DIALOG(ask)) == GTK_RESPONSE_ACCEPT;
    gtk_widget_destroy(ask);
    g_free(base);
    g_free(dir);
    g_free(dir_path);
    return replace;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return k_failed;
    const std::string mode = argv[1];
    if (mode != "open" && mode != "save") return k_failed;
    const bool save = mode == "save";
    std::string filter;
    std::string default_path;
    std::string title = save ? "Save" : "Open";
    unsigned long parent = 0;
    for (int i = 2; i < argc; i += 2) {
        if (i + 1 >= argc) return k_failed;
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--filter") {
            filter = value;
        } else if (key == "--default") {
            default_path = value;
        } else if (key == "--title") {
            title = value;
        } else if (key == "--parent") {
            char* end = nullptr;
            parent = std::strtoul(value, &end, 10);
            if (end == value || *end != '\0') return k_failed;
        } else {
            return k_failed;
        }
    }

    // The owner window is an X11 one; GTK must speak X11 too.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(&argc, &argv)) return k_failed;

    GtkWidget* chooser = gtk_file_chooser_dialog_new(
        title.c_str(), nullptr, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
        GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_local_only(fc, TRUE);
    if (!filter.empty()) {
        GtkFileFilter* f = gtk_file_filter_new();
        gtk_file_filter_set_name(f, filter.c_str());
        gtk_file_filter_add_pattern(f, any_case_pattern(filter).c_str());
        gtk_file_chooser_add_filter(fc, f);
    }
    if (!default_path.empty()) {
        if (g_file_test(default_path.c_str(), G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(fc, default_path.c_str());
        } else if (save) {
            gchar* dir = g_path_get_dirname(default_path.c_str());
            gchar* base = g_path_get_basename(default_path.c_str());
            gtk_file_chooser_set_current_folder(fc, dir);
            gtk_file_chooser_set_current_name(fc, base);
            g_free(dir);
            g_free(base);
        } else {
            gtk_file_chooser_set_filename(fc, default_path.c_str());
        }
    }

    gtk_widget_realize(chooser);
    if (parent != 0) {
        GdkDisplay* display = gtk_widget_get_display(chooser);
        GdkWindow* owner = GDK_IS_X11_DISPLAY(display) ? gdk_x11_window_foreign_new_for_display(display, parent) : nullptr;
        if (owner != nullptr) {
            gdk_window_set_transient_for(gtk_widget_get_window(chooser), owner);
            gtk_window_set_position(GTK_WINDOW(chooser), GTK_WIN_POS_CENTER_ON_PARENT);
            g_object_unref(owner);
        }
    }

    // The name reported is the final one, extension added, so the caller writes the file the
    // question was about; a refused replacement goes back to the chooser.
    int status = k_cancelled;
    while (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        status = k_failed;
        gchar* name = gtk_file_chooser_get_filename(fc);
        if (name == nullptr) break;
        const std::string typed = name;
        g_free(name);
        const std::string final_name = save ? fenk::core::utils::save_target(typed, filter) : typed;
        if (save && !may_replace(GTK_WINDOW(chooser), title, final_name)) {
            status = k_cancelled;
            continue;
        }
        // The file system's name, as UTF-8 for the caller.
        if (gchar* utf8 = g_filename_to_utf8(final_name.c_str(), -1, nullptr, nullptr, nullptr)) {
            const std::size_t n = std::strlen(utf8);
            if (std::fwrite(utf8, 1, n, stdout) == n && std::fflush(stdout) == 0) status = k_chosen;
            g_free(utf8);
        }
        break;
    }
    gtk_widget_destroy(chooser);
    while (gtk_events_pending()) gtk_main_iteration();
    return status;
}
