// A leak of ours made in a callback of a toolkit's own loop, or kept on purpose:
//   toolkit_leak_probe glib|qt keep|drop
// "glib": a GLib main loop runs an idle callback of ours that takes 48 bytes with g_malloc;
// "qt": a Qt event loop runs a timer's callback of ours that makes a QObject. With "drop" the
// callback forgets what it made, which the leak check at exit must report although every
// frame above ours is the toolkit's; with "keep" it is held to the end and nothing may be
// reported: what the toolkits keep for the process's life stays suppressed.
#include <glib.h>

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <cstring>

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
    const int rc = std::strcmp(argv[1], "qt") == 0 ? run_qt(argc, argv) : run_glib();
    // The kept object is reachable from here to the leak check at exit.
    std::printf("%s %s done\n", argv[1], g_kept ? "kept" : "dropped");
    std::fflush(stdout);
    return rc;
}
