#pragma once
// The program's start: single-instance guard, application object, main window, event loop.
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <Qt>

namespace zem::config_app {

// The key of the single-instance guard.
inline constexpr const char* k_instance_key = "ZEM_config_app_instance";

// The guard's key for one user (the key above with the user id): each user has an instance
// of their own, and one user's instance never keeps another's from starting.
QString instance_key_for_user(unsigned uid);

// Told on the GUI thread why a folder could not be opened.
using OpenFolderFailed = std::function<void(const std::string& why)>;

// Opens a folder in the file browser: xdg-open started with an argument vector, never through
// a shell, and not waited for (it may run a browser in the foreground). When it cannot be
// started, or ends with a status other than 0 (no program to open folders with), `failed` is
// called: at once, or from the event loop once xdg-open has ended. Needs the application object.
void open_folder(const std::string& path, OpenFolderFailed failed);

// Dialog with a title bar and a close button, no minimise or maximise button (0x0A001003).
inline constexpr Qt::WindowFlags k_main_window_flags =
    Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint;

// True when the first argument is exactly "check_updates".
bool wants_update_check(int argc, const char* const* argv);

// SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C, kill) end the program at every point. They
// end the event loop like closing the window does, so the run still logs its end and gives
// the instance segment back; a signal before the loop runs quits it once it starts. Work
// covered by a QuitWaitsFor (an install) ends whole first, however long it takes. When the
// main thread waits in a call on the way instead (an open that blocks before the loop, a wait
// in a slot), or the loop has ended already, the signal ends the process: a tenth of a second
// after it, or a few seconds at most while the main thread keeps working. A thread of
// its own watches for that; the signal handler only hands the signal over to it. Quits that
// arrive before the loop takes one are that one. The handlers stay until the object goes, so
// it may be made before the application object and outlive it (run() keeps it until the
// instance guard is given back). One per process, made on the main thread.
class QuitOnSignals {
public:
    QuitOnSignals();
    ~QuitOnSignals();
    QuitOnSignals(const QuitOnSignals&) = delete;
    QuitOnSignals& operator=(const QuitOnSignals&) = delete;

    // The application's event loop (the application object must exist); its result.
    int exec();

private:
    std::thread m_watcher;
    int m_loop_pipe[2] = {-1, -1};  // the watcher asks the event loop to quit through it
    struct sigaction m_previous[3] = {};
    bool m_installed = false;
};

// While one lives, a quit signal waits for it: the work it covers (an install that replaces
// the bundle) ends whole, and the program quits after it. what names the work for the line
// that says so ("the OFX plugin install"); a string literal. Made on the main thread.
class QuitWaitsFor {
public:
    explicit QuitWaitsFor(const char* what);
    ~QuitWaitsFor();
    QuitWaitsFor(const QuitWaitsFor&) = delete;
    QuitWaitsFor& operator=(const QuitWaitsFor&) = delete;
};

// Ends the program as the close box does when another X client destroys the window (what
// `xdotool windowclose` does): the window is closed and the event loop quits, also out of a
// message box open at that moment. Work running on the GUI thread (an install) has ended by the
// time the event loop reads the news. The X errors that Qt's drawing into the window gone
// causes go to the log, not the console. Inert on other platforms than X11 (xcb).
// Made on the main thread after the application object; one for the window's life.
class EndWithWindow : public QAbstractNativeEventFilter {
public:
    explicit EndWithWindow(QWidget& window);
    ~EndWithWindow() override;
    EndWithWindow(const EndWithWindow&) = delete;
    EndWithWindow& operator=(const EndWithWindow&) = delete;

    bool nativeEventFilter(const QByteArray& event_type, void* message, long* result) override;

private:
    QPointer<QWidget> m_window;
    unsigned long m_id = 0;  // the X window, once it exists
    bool m_gone = false;
    int m_errors = 0;
};

// Registers the compiled-in images (":/Huevane/...").
void init_resources();

// The whole program; 0 without a window when another instance runs.
int run(int argc, char** argv);

} // namespace zem::config_app
