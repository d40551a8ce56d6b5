// A leak of ours made in a callback of a toolkit's own loop or signal, or kept on purpose:
//   toolkit_leak_probe glib|qt|gobject|gtk keep|drop
// "glib": a GLib main loop runs an idle callback of ours that takes 48 bytes with g_malloc;
// "qt": a Qt event loop runs a timer's callback of ours that makes a QObject; "gobject": a
// handler of ours on a GObject signal (a cancellable's "cancelled") takes 56 bytes; "gtk": a
// handler of ours on a GTK object's signal (an adjustment's "value-changed") takes 72. With "drop" the
// callback forgets what it made, which the leak check at exit must report although every
// frame above ours is the toolkit's; with "keep" it is held to the end and nothing may be
// reported: what the toolkits keep for the process's life stays suppressed.
#include <gio/gio.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void* volatile g_kept = nullptr;
bool g_keep = false;

gboolean glib_callback(gpointer loop) {
    void* block = g_malloc(48);
    std::memset(block, 1, 48);
    if (g_keep) g_kept = block;
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

int run_glib() {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_idle_add(glib_callback, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return 0;
}

void* take(std::size_t bytes) {
    void* block = std::malloc(bytes);
    std::memset(block, 1, bytes);
    if (g_keep) g_kept = block;
    return block;
}

void on_cancelled(GCancellable*, gpointer) { take(56); }

void on_value_changed(GtkAdjustment*, gpointer) { take(72); }

int run_gobject() {
    GCancellable* cancellable = g_cancellable_new();
    g_signal_connect(cancellable, "cancelled", G_CALLBACK(on_cancelled), nullptr);
    g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);
    return 0;
}

// No display is needed: the adjustment is no widget.
int run_gtk() {
    GtkAdjustment* adjustment = gtk_adjustment_new(0, 0, 10, 1, 1, 0);
    g_object_ref_sink(adjustment);
    g_signal_connect(adjustment, "value-changed", G_CALLBACK(on_value_changed), nullptr);
    gtk_adjustment_set_value(adjustment, 5);
    g_object_unref(adjustment);
    return 0;
}

int run_qt(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTimer::singleShot(0, &app, [&app] {
        auto* made = new QObject;
        made->setObjectName("made in our callback");
        if (g_keep) g_kept = made;
        app.quit();
    });
    return app.exec();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    g_keep = std::strcmp(argv[2], "keep") == 0;
    const std::string toolkit = argv[1];
    const int rc = toolkit == "qt"        ? run_qt(argc, argv)
                   : toolkit == "gobject" ? run_gobject()
                   : toolkit == "gtk"     ? run_gtk()
                                          : run_glib();
    // The kept object is reachable from here to the leak check at exit.
    std::printf("%s %s done\n", argv[1], g_kept ? "kept" : "dropped");
    std::fflush(stdout);
    return rc;
}
