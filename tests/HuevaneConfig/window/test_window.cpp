// The main window: its fixed layout and texts, the log lines it writes, the order of the
// updater's operations, and what its buttons do (message boxes captured).
#include <chrono>
#include <cstdlib>
#include <thread>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>
#include <QPalette>
#include <QPixmap>
#include <gtest/gtest.h>

#include "HuevaneConfig/app.h"
#include "HuevaneConfig/main_window.h"
#include "HuevaneConfig/ofx_installer.h"
#include "HuevaneConfig/ui_main_window.h"
#include "HuevaneConfig/updater.h"
#include "HuevaneConfig/version.h"
#include "core/log.h"
#include "core/utils.h"
#include "tests/HuevaneConfig/config_test_support.h"

namespace {
using namespace huevane::test;
namespace app = zem::config_app;

// Records the operations asked of it.
class RecordingUpdater : public app::Updater {
public:
    // Keeps a reference to the caller's vector, which must outlive this updater. The fixture
    // ensures this by declaring calls before window.
    explicit RecordingUpdater(std::vector<std::string>& calls) : m_calls(calls) {}
    // Each call is recorded as its name followed by its arguments, so a whole sequence compares as
    // one vector.
    void set_appcast_url(const QString& url) override { m_calls.push_back("set_appcast_url " + url.toStdString()); }
    void set_app_details(const QString& company, const QString& name, const QString& version) override {
        m_calls.push_back("set_app_details " + company.toStdString() + " " + name.toStdString() + " " +
                          version.toStdString());
    }
    void init() override { m_calls.push_back("init"); }
    void check_update_with_ui() override { m_calls.push_back("check_update_with_ui"); }
    void cleanup() override { m_calls.push_back("cleanup"); }

private:
    std::vector<std::string>& m_calls;
};

// What a message box would have shown; the default button passed to the hook is not kept.
struct Box {
    QMessageBox::Icon icon;
    std::string title;
    std::string text;
    QMessageBox::StandardButtons buttons;
};

class ConfigWindow : public ::testing::Test {
protected:
    // The appcast variable is cleared so the default address is used. The window owns a recording
    // updater, and every message box goes through the hook below, which records the box and
    // returns answer instead of waiting for a person.
    void SetUp() override {
        qt_app();
        ::unsetenv(app::k_appcast_url_variable);
        window = std::make_unique<MainWindow>(nullptr, std::make_unique<RecordingUpdater>(calls));
        window->set_message_box([this](QMessageBox::Icon icon, const QString& title, const QString& text,
                                       QMessageBox::StandardButtons buttons, QMessageBox::StandardButton) {
            boxes.push_back({icon, title.toStdString(), text.toStdString(), buttons});
            // answer is read at each call, so a test can change it between clicks to accept or
            // decline a question.
            return answer;
        });
    }
    // The window is destroyed here, before the fixture's members, so its cleanup call and closing
    // log line happen while calls and boxes still exist.
    void TearDown() override { window.reset(); }

    Ui_MainWindow& ui() const { return *window->widgets(); }

    std::vector<std::string> calls;
    std::vector<Box> boxes;
    QMessageBox::StandardButton answer = QMessageBox::Ok;
    // Declared last, so even without TearDown it would be destroyed before the vectors its hooks
    // write into.
    std::unique_ptr<MainWindow> window;
};

// Size, minimum and maximum are all 442 by 295, so the later resize to 800 by 600 leaves the size
// unchanged.
TEST_F(ConfigWindow, FixedSizeFlagsAndTitle) {
    EXPECT_EQ(window->objectName(), "MainWindow");
    EXPECT_EQ(window->size(), QSize(442, 295));
    EXPECT_EQ(window->minimumSize(), QSize(442, 295));
    EXPECT_EQ(window->maximumSize(), QSize(442, 295));
    EXPECT_EQ(window->windowTitle().toStdString(), "Huevane Config v1.94.0 | www.huevane.com");

    // The flag constant is compared as a whole number first; the lines below check what it means
    // through Qt's own accessors.
    EXPECT_EQ(static_cast<unsigned>(app::k_main_window_flags), 0x0A001003u);
    window->setWindowFlags(app::k_main_window_flags);
    // Qt adds the system-menu hint to a window with a close button.
    const auto flags = window->windowFlags();
    // Masking out the system-menu hint leaves exactly the constant that was set.
    EXPECT_EQ(static_cast<unsigned>(flags & ~Qt::WindowSystemMenuHint), 0x0A001003u);
    EXPECT_EQ(window->windowType(), Qt::Dialog);
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    window->show();
    window->resize(800, 600);
    EXPECT_EQ(window->size(), QSize(442, 295));
}

// Checks each button's name, text, geometry and icon, the logo label, the palette and the
// background actions.
TEST_F(ConfigWindow, ButtonsLogoAndActions) {
    struct Expected {
        QPushButton* button;
        const char* name;
        int y;
        const char* text;
        const char* icon;
    };
    // Listed in creation order, which is not top to bottom: their y values are 190, 150, 70 and
    // 110.
    const Expected buttons[] = {
        {ui().m_btUninstall, "m_btUninstall", 190, "Uninstall", ":/Huevane/gfx/rubbish-bin.png"},
        {ui().m_btInstall, "m_btInstall", 150, "Install OFX", ":/Huevane/gfx/refresh-button.png"},
        {ui().m_btCheckUpdates, "m_btCheckUpdates", 70, "Check for Updates", ":/Huevane/gfx/refresh-button.png"},
        {ui().m_btOpenLogs, "m_btOpenLogs", 110, "Logs...", ":/Huevane/gfx/folder.png"},
    };
    // Children of the button panel in the order of creation.
    const auto children = ui().widget->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(children.size(), 4);
    for (int i = 0; i < 4; ++i) {
        const auto& e = buttons[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(children[i], e.button);
        EXPECT_EQ(e.button->objectName().toStdString(), e.name);
        EXPECT_EQ(e.button->text().toStdString(), e.text);
        // All four share x 10, width 200 and height 32; only y differs.
        EXPECT_EQ(e.button->geometry(), QRect(10, e.y, 200, 32));
        EXPECT_EQ(e.button->maximumWidth(), 200);
        EXPECT_EQ(e.button->cursor().shape(), Qt::PointingHandCursor);
        EXPECT_TRUE(e.button->hasMouseTracking());
        EXPECT_FALSE(e.button->isFlat());
        EXPECT_FALSE(e.button->icon().isNull());
        // The icon's resource file must exist on its own, apart from the button's icon being set.
        EXPECT_FALSE(QPixmap(e.icon).isNull());
    }
    EXPECT_EQ(QPixmap(":/Huevane/gfx/refresh-button.png").size(), QSize(32, 32));
    EXPECT_EQ(QPixmap(":/Huevane/gfx/rubbish-bin.png").size(), QSize(64, 64));
    EXPECT_EQ(QPixmap(":/Huevane/gfx/folder.png").size(), QSize(64, 64));
    EXPECT_EQ(QPixmap(":/Huevane/gfx/cloud-off.png").size(), QSize(32, 32));

    EXPECT_EQ(ui().widget->geometry(), QRect(10, 10, 221, 221));
    EXPECT_EQ(ui().label->parentWidget(), ui().centralWidget);
    EXPECT_EQ(ui().label->geometry(), QRect(260, 5, 151, 181));
    EXPECT_TRUE(ui().label->text().isEmpty());
    // The label must hold a pixmap before its size is compared.
    ASSERT_NE(ui().label->pixmap(Qt::ReturnByValue).isNull(), true);
    // The logo is shown at its own size of 142 by 143, since the label does not scale its
    // contents.
    EXPECT_EQ(ui().label->pixmap(Qt::ReturnByValue).size(), QSize(142, 143));
    EXPECT_FALSE(ui().label->hasScaledContents());

    const auto palette = window->palette();
    // The Active and Inactive groups share the same colours; the Disabled group is checked
    // separately below.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        EXPECT_EQ(palette.color(group, QPalette::Window), QColor(0, 0, 0));
        EXPECT_EQ(palette.color(group, QPalette::Base), QColor(255, 255, 255));
        EXPECT_EQ(ui().m_btUninstall->palette().color(group, QPalette::ButtonText), QColor(235, 0, 6));
    }
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::Base), QColor(0, 0, 0));
    EXPECT_EQ(ui().m_btUninstall->palette().color(QPalette::Disabled, QPalette::ButtonText), QColor(148, 148, 148));

    EXPECT_EQ(ui().actionExit->text(), "Exit");
    EXPECT_EQ(ui().action_bg_gray->text(), "Gray background");
    EXPECT_TRUE(ui().action_bg_gray->isCheckable());
    // Gray background starts checked and black unchecked.
    EXPECT_TRUE(ui().action_bg_gray->isChecked());
    EXPECT_EQ(ui().action_bg_black->text(), "Black background");
    EXPECT_TRUE(ui().action_bg_black->isCheckable());
    EXPECT_FALSE(ui().action_bg_black->isChecked());
}

// Destroying the window writes the closing line, and the flush makes both lines readable. With no
// other action, the window writes only these two lines.
TEST_F(ConfigWindow, FirstAndLastLogLines) {
    window.reset();
    fenk::core::utils::get_logger()->flush();
    const auto path = fenk::core::utils::join_path(fenk::core::utils::product_dir(), "huevane.log");
    const auto lines = lines_of(read_text(path));
    ASSERT_EQ(lines.size(), 2u) << read_text(path);
    // Matched by ending, since each line starts with a prefix that ends in "] ".
    EXPECT_TRUE(ends_with(lines.front(), "] Starting Huevane v1.94")) << lines.front();
    EXPECT_TRUE(ends_with(lines.back(), "] Huevane Good Bye!")) << lines.back();
}

// Setup runs in order: set the URL, set the details, then init. A check follows only when
// check_updates is set. A button click adds a check, and destruction adds cleanup.
TEST_F(ConfigWindow, UpdaterOperationsRunInOrder) {
    const std::vector<std::string> setup = {
        "set_appcast_url https://update.huevane.com/sparkle/win/WinHuevaneAppcast.xml",
        "set_app_details www.huevane.com HuevaneConfig 1.94.0", "init"};

    window->check_updates = true;
    window->show();
    // The set-up is queued behind the show: nothing has run yet.
    EXPECT_TRUE(calls.empty());
    // Processing events runs the queued setup and the startup check.
    QCoreApplication::processEvents();
    auto expected = setup;
    expected.push_back("check_update_with_ui");
    EXPECT_EQ(calls, expected);

    // The click runs its check at once, without needing the event loop.
    ui().m_btCheckUpdates->click();
    expected.push_back("check_update_with_ui");
    EXPECT_EQ(calls, expected);

    window.reset();
    expected.push_back("cleanup");
    EXPECT_EQ(calls, expected);
}

// Without check_updates, only the three setup calls run. The URL is whatever the variable holds
// when the setup runs.
TEST_F(ConfigWindow, NoUpdateCheckWithoutTheArgument) {
    ::setenv(app::k_appcast_url_variable, "https://example.test/feed.xml", 1);
    window->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, (std::vector<std::string>{"set_appcast_url https://example.test/feed.xml",
                                               "set_app_details www.huevane.com HuevaneConfig 1.94.0", "init"}));
    ::unsetenv(app::k_appcast_url_variable);
    // With the variable removed again, the setting returns to the default address.
    EXPECT_EQ(app::appcast_url_setting().toStdString(),
              "https://update.huevane.com/sparkle/win/WinHuevaneAppcast.xml");
}

TEST_F(ConfigWindow, LogsButtonOpensTheProductFolder) {
    std::vector<std::string> opened;
    // The failure callback is ignored here because the hook only records the path it was given.
    window->set_open_folder([&](const std::string& path, const app::OpenFolderFailed&) { opened.push_back(path); });
    ui().m_btOpenLogs->click();
    ui().m_btOpenLogs->click();
    const auto expected = (temp_root() / "xdg" / "Huevane").string();
    // Each click opens the product folder under the xdg root again; nothing is remembered between
    // clicks.
    EXPECT_EQ(opened, (std::vector<std::string>{expected, expected}));
}

TEST_F(ConfigWindow, LogsButtonReturnsWhileTheFileBrowserStillRuns) {
    // A stand-in for xdg-open that stays in the foreground until the test lets it go, the way
    // xdg-open does where it runs a browser directly.
    const auto dir = make_temp_dir("xdg-open");
    // The script writes started, then polls for the release file up to 1200 times at 0.05 s each,
    // which is about 60 seconds. It then writes its arguments one per line to opened.
    write_text(dir / "xdg-open", "#!/bin/sh\n"
                                 "echo started > '" + (dir / "started").string() + "'\n"
                                 "n=0\n"
                                 "while [ ! -e '" + (dir / "release").string() + "' ] && [ $n -lt 1200 ]; do\n"
                                 "  sleep 0.05; n=$((n+1))\n"
                                 "done\n"
                                 "printf '%s\\n' \"$@\" > '" + (dir / "opened").string() + "'\n");
    // Mode 0755 makes the script executable so it can be found and run through PATH.
    std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms(0755));
    // getenv can return null, in which case the saved PATH is empty.
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
    // The script's folder comes first on PATH, so it is the xdg-open found. PATH is restored right
    // after, since the process starts during the click.
    ui().m_btOpenLogs->click();
    ::setenv("PATH", old_path.c_str(), 1);

    // The click came back while the stand-in still waits.
    ASSERT_TRUE(wait_for_text(dir / "started", "started"));
    // No opened file yet means the click returned without waiting for the script to end.
    EXPECT_FALSE(std::filesystem::exists(dir / "opened"));
    // Creating the release file ends the script's wait loop.
    write_text(dir / "release", "");
    ASSERT_TRUE(wait_for_text(dir / "opened", "Huevane"));
    // One argument, the folder, passed as it is.
    EXPECT_EQ(read_text(dir / "opened"), (temp_root() / "xdg" / "Huevane").string() + "\n");
}

// Where the folder cannot be opened (no xdg-open, or one that finds no file browser, or one
// that is killed), the person is told where the logs are, and the log says why.
TEST_F(ConfigWindow, LogsThatCannotBeOpenedSayWhereTheFolderIs) {
    struct Case {
        const char* name;
        const char* opener;  // the xdg-open stand-in's body; none when null
        const char* why;
    };
    // The three failures are a program that cannot be started (the system's error text), a nonzero
    // exit code, and death by signal. Each has its own wording in both the box and the log.
    const Case cases[] = {
        {"no xdg-open", nullptr, "xdg-open could not be started: No such file or directory"},
        {"no file browser", "echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3",
         "xdg-open ended with exit code 3"},
        {"killed", "kill -9 $$", "xdg-open was ended by signal 9"},
    };
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    const auto folder = (temp_root() / "xdg" / "Huevane").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        const auto dir = make_temp_dir("opener");
        // With no opener script, the folder on PATH is empty and xdg-open cannot be found.
        if (c.opener) {
            write_text(dir / "xdg-open", std::string("#!/bin/sh\n") + c.opener + "\n");
            std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms(0755));
        }
        // Only the stand-in's folder: the shell it runs is found by its full path.
        ::setenv("PATH", dir.c_str(), 1);
        ui().m_btOpenLogs->click();
        ::setenv("PATH", old_path.c_str(), 1);
        // The stand-in's end is read by the event loop.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Events are pumped for up to 60 seconds because the opener's end is reported through the
        // event loop, not during the click.
        while (boxes.empty() && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Exactly one information box per failed open.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].icon, QMessageBox::Information);
        EXPECT_EQ(boxes[0].title, "Logs");
        // The box names the reason in brackets and then the folder, so the person can find the
        // logs by hand.
        EXPECT_EQ(boxes[0].text, "The log folder could not be opened in a file browser (" + std::string(c.why) +
                                     ").\n\nThe logs are in:\n" + folder);
        fenk::core::utils::get_logger()->flush();
        const auto log = read_text(MainWindow::log_file());
        // The log line gives the folder and the same reason.
        EXPECT_NE(log.find("Could not open the log folder " + folder + ": " + c.why), std::string::npos) << log;
    }
}

// The buttons that install and remove the bundle, against temporary folders.
class ConfigWindowInstall : public ConfigWindow {
protected:
    // Each test gets its own root holding the program folder. The plug-ins folder is not created
    // in advance. TMPDIR points at the root so any work folder is made where the test can inspect
    // it. Elevation points at a missing program, so it always fails to start unless a test
    // overrides it.
    void SetUp() override {
        ConfigWindow::SetUp();
        root = make_temp_dir("install");
        program = root / "program";
        plugins = root / "OFX" / "Plugins";
        std::filesystem::create_directories(program);
        ::setenv("TMPDIR", (root).c_str(), 1);
        window->set_program_dir(QString::fromStdString(program.string()));
        // The trailing slash is part of the plug-ins path as the window reports it, as in the
        // expected messages.
        window->set_ofx_plugins_dir(plugins.string() + "/");
        window->set_elevation_program((root / "no-such-elevation-program").string());
    }
    // Creates a minimal bundle holding one file whose content is "binary", so a later reinstall or
    // failure can be told apart by content.
    void make_bundle() {
        std::filesystem::create_directories(program / app::ofx_bundle_name / "Contents" / "Linux-x86-64");
        write_text(program / app::ofx_bundle_name / "Contents" / "Linux-x86-64" / "HuevaneConnect.ofx", "binary");
    }
    std::filesystem::path installed() const { return plugins / app::ofx_bundle_name; }

    std::filesystem::path root, program, plugins;
};

// Without a bundle, only a warning is shown; the plug-ins folder's parent is not even created.
TEST_F(ConfigWindowInstall, InstallWithoutABundleOnlyWarns) {
    ui().m_btInstall->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes[0].title, "Plugin not found");
    EXPECT_EQ(boxes[0].text, "The bundled OFX plugin was not found next to HuevaneConfig.");
    EXPECT_EQ(boxes[0].buttons, QMessageBox::Ok);
    EXPECT_FALSE(std::filesystem::exists(root / "OFX"));
}

// A regular file under the bundle's name counts as no bundle, and the copy installed before stays
// untouched.
TEST_F(ConfigWindowInstall, APlainFileNamedLikeTheBundleKeepsTheInstalledOne) {
    make_bundle();
    ui().m_btInstall->click();
    ASSERT_TRUE(std::filesystem::exists(installed() / "Contents" / "Linux-x86-64" / "HuevaneConnect.ofx"));
    std::filesystem::remove_all(program / app::ofx_bundle_name);
    write_text(program / app::ofx_bundle_name, "not a bundle");
    ui().m_btInstall->click();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].title, "Plugin not found");
    EXPECT_EQ(read_text(installed() / "Contents" / "Linux-x86-64" / "HuevaneConnect.ofx"), "binary");
}

// Install, then decline removal, accept it, and try again once nothing is left.
TEST_F(ConfigWindowInstall, InstallThenUninstall) {
    make_bundle();
    ui().m_btInstall->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Information);
    EXPECT_EQ(boxes[0].title, "Finished");
    EXPECT_EQ(boxes[0].text, "OFX plugin has been installed.");
    EXPECT_TRUE(std::filesystem::exists(installed() / "Contents" / "Linux-x86-64" / "HuevaneConnect.ofx"));

    // Declining the question leaves the bundle alone.
    answer = QMessageBox::No;
    ui().m_btUninstall->click();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].icon, QMessageBox::Question);
    EXPECT_EQ(boxes[1].title, "Warning");
    EXPECT_EQ(boxes[1].text, "Are you sure you want to remove Huevane plugin from this computer?");
    // The question offers only Yes and No; answer decides the outcome.
    EXPECT_EQ(boxes[1].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_TRUE(std::filesystem::exists(installed()));

    answer = QMessageBox::Yes;
    ui().m_btUninstall->click();
    // Accepting adds two boxes, the question and then the result.
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[3].title, "Finished");
    EXPECT_EQ(boxes[3].text, "Plugin has been removed.");
    EXPECT_FALSE(std::filesystem::exists(installed()));
    // Only the bundle is removed; the plug-ins folder itself stays.
    EXPECT_TRUE(std::filesystem::exists(plugins));

    ui().m_btUninstall->click();
    // With nothing installed, the next click asks no question and just shows one box.
    ASSERT_EQ(boxes.size(), 5u);
    EXPECT_EQ(boxes[4].icon, QMessageBox::Information);
    EXPECT_EQ(boxes[4].title, "Not installed");
    EXPECT_EQ(boxes[4].text, "Plugin is not installed.");
}

TEST_F(ConfigWindowInstall, FailedInstallSuggestsAdministrator) {
    make_bundle();
    // A file where the plug-ins folder should be: the direct copy fails, and the elevation
    // program does not exist.
    std::filesystem::create_directories(root / "OFX");
    // A regular file sits where the plug-ins folder should be, so creating it fails with "File
    // exists".
    write_text(plugins, "in the way");
    ui().m_btInstall->click();
    ASSERT_EQ(boxes.size(), 1u);
    // The warning lists the direct-copy failure and the elevation failure, one per line, in the
    // system's words.
    EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes[0].title, "Warning");
    // What failed on each route, in the system's words; there was no plugin installed before.
    EXPECT_EQ(boxes[0].text, "Could not install the OFX plugin. Try running HuevaneConfig as administrator.\n\n"
                             "Could not copy the OFX plugin into " + plugins.string() + "/: File exists (" +
                                 plugins.string() + ")\nCould not start " +
                                 (root / "no-such-elevation-program").string() + ": No such file or directory");
    // Nothing was left in the temporary folder for the elevation that could not start.
    for (const auto& entry : std::filesystem::directory_iterator(root))
        EXPECT_NE(entry.path().filename().string().rfind("zem", 0), 0u) << entry.path();
}

// A person without the rights to write the plug-ins folder who dismisses the password
// question keeps the installed bundle as it was and is told both reasons.
TEST_F(ConfigWindowInstall, ADismissedElevationKeepsTheInstalledBundleAndSaysWhy) {
    // An installed bundle whose file says "old binary" is there first. The elevation program
    // prints a dismissal and exits with 126. The step hook fails the work folder with permission
    // denied, so the direct route fails before touching the installed bundle.
    make_bundle();
    std::filesystem::create_directories(installed() / "Contents" / "Linux-x86-64");
    write_text(installed() / "Contents" / "Linux-x86-64" / "HuevaneConnect.ofx", "old binary");
    write_text(root / "pkexec", "#!/bin/sh\necho 'Error executing command as another user: Request dismissed' >&2\n"
                                "exit 126\n");
    ::chmod((root / "pkexec").c_str(), 0700);
    window->set_elevation_program((root / "pkexec").string());
    // The hook is called with each step and its path before the step runs; throwing makes that
    // step fail as if the system had refused.
    window->set_ofx_steps([](app::OfxStep step, const std::string& path) {
        if (step == app::OfxStep::make_work_folder)
            throw std::filesystem::filesystem_error("mkdtemp", path,
                                                    std::make_error_code(std::errc::permission_denied));
    });
    ui().m_btInstall->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
    // Because a bundle was installed before, the message ends by saying it was left as it was.
    EXPECT_EQ(boxes[0].text, "Could not install the OFX plugin. Try running HuevaneConfig as administrator.\n\n"
                             "Could not copy the OFX plugin into " + plugins.string() + "/: Permission denied (" +
                                 plugins.string() + "/)\nError executing command as another user: Request dismissed"
                                 "\n\nThe OFX plugin installed before is left as it was.");
    EXPECT_EQ(read_text(installed() / "Contents" / "Linux-x86-64" / "HuevaneConnect.ofx"), "old binary");
    // The plug-ins folder still holds only the one bundle, with nothing left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(plugins), std::filesystem::directory_iterator()), 1);
}

// Every install, reinstall and removal, and how it ended, is a line in huevane.log.
TEST_F(ConfigWindowInstall, EveryInstallAndRemovalIsALineInTheLog) {
    // Keeps only the lines that contain "] OFX plugin " and cuts off the prefix, so entries
    // compare without the prefix before "] ".
    const auto log_lines = [] {
        fenk::core::utils::get_logger()->flush();
        std::vector<std::string> found;
        for (const auto& line : lines_of(read_text(MainWindow::log_file()))) {
            const auto at = line.find("] OFX plugin ");
            // at + 2 skips the "] " so each entry starts with "OFX plugin".
            if (at != std::string::npos) found.push_back(line.substr(at + 2));
        }
        return found;
    };
    const std::string src = (program / app::ofx_bundle_name).string();
    const std::string dst = installed().string();
    const std::string no_elevation = "Could not start " + (root / "no-such-elevation-program").string() +
                                     ": No such file or directory";
    // The clicks, in order, are: install with no bundle, install, reinstall, a reinstall whose
    // copy fails, a declined removal, an accepted removal, removal with nothing there, install
    // again, and a removal whose move fails. Together they give the 15 lines expected below.
    ui().m_btInstall->click();
    make_bundle();
    ui().m_btInstall->click();
    ui().m_btInstall->click();
    window->set_ofx_steps([](app::OfxStep step, const std::string& path) {
        if (step == app::OfxStep::copy_file)
            throw std::filesystem::filesystem_error("write", path, std::make_error_code(std::errc::no_space_on_device));
    });
    ui().m_btInstall->click();
    // An empty hook turns step failures off again.
    window->set_ofx_steps({});
    answer = QMessageBox::No;
    ui().m_btUninstall->click();
    answer = QMessageBox::Yes;
    ui().m_btUninstall->click();
    ui().m_btUninstall->click();
    ui().m_btInstall->click();
    window->set_ofx_steps([](app::OfxStep step, const std::string& path) {
        if (step == app::OfxStep::move_old_aside)
            throw std::filesystem::filesystem_error("rename", path, std::make_error_code(std::errc::device_or_resource_busy));
    });
    ui().m_btUninstall->click();

    const auto lines = log_lines();
    const std::vector<std::string> expected = {
        "OFX plugin install: no bundle to install at " + src,
        "OFX plugin install: " + src + " to " + dst,
        "OFX plugin install done: " + dst,
        "OFX plugin reinstall: " + src + " to " + dst,
        "OFX plugin reinstall done: " + dst,
        "OFX plugin reinstall: " + src + " to " + dst,
        "OFX plugin reinstall failed, the installed one is left as it was: Could not copy the OFX plugin into " +
            plugins.string() + "/: No space left on device (",
        "OFX plugin removal declined: " + dst + " stays",
        "OFX plugin removal: " + dst,
        "OFX plugin removal done: " + dst,
        "OFX plugin removal: nothing installed at " + dst,
        "OFX plugin install: " + src + " to " + dst,
        "OFX plugin install done: " + dst,
        "OFX plugin removal: " + dst,
        "OFX plugin removal failed, " + dst + " stays: Could not remove the OFX plugin from " + plugins.string() +
            "/: Device or resource busy (",
    };
    // One log line per expected entry, printed in full on mismatch.
    ASSERT_EQ(lines.size(), expected.size()) << testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The failures end with the reason's path and the elevation's words.
        EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << lines[i];
        // Entries ending in "(" are failures whose path and elevation text vary, so only their
        // beginning is compared; the rest must match exactly.
        if (expected[i].back() != '(') {
            EXPECT_EQ(lines[i], expected[i]);
        }
    }
    EXPECT_TRUE(ends_with(lines[6], "; " + no_elevation)) << lines[6];
}

// A removal that could not move the bundle away leaves it and says why; one that moved it away
// but could not delete all of it counts as done and names what is left.
TEST_F(ConfigWindowInstall, RemovalFailuresSayWhy) {
    struct Case {
        app::OfxStep step;
        const char* title;
        const char* starts;  // the box's text starts so, then the reason
        bool still_installed;
    };
    // A failed move leaves the bundle, titles the box Warning and asks for manual removal. A
    // failed delete after the move counts as removed, titled Finished, and names the files left
    // behind.
    const Case cases[] = {
        {app::OfxStep::move_old_aside, "Warning",
         "Could not uninstall the plugin.\n\nCould not remove the OFX plugin from ", true},
        {app::OfxStep::delete_old, "Finished",
         "Plugin has been removed.\n\nThe OFX plugin is no longer installed, but its files in ", false},
    };
    // Every question is accepted, so each click gives two boxes, the question and the result.
    answer = QMessageBox::Yes;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        boxes.clear();
        // The bundle is made again for each case because the delete_old case leaves nothing
        // installed.
        std::filesystem::create_directories(installed() / "Contents");
        write_text(installed() / "Contents" / "file", "installed");
        // The failing step is copied into the hook so each case fails at its own step only.
        window->set_ofx_steps([step = c.step](app::OfxStep s, const std::string& path) {
            if (s == step)
                throw std::filesystem::filesystem_error("rename", path,
                                                        std::make_error_code(std::errc::device_or_resource_busy));
        });
        ui().m_btUninstall->click();
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[1].title, c.title);
        EXPECT_EQ(boxes[1].text.rfind(c.starts, 0), 0u) << boxes[1].text;
        // Either way the reason, with the path in brackets, appears in the text.
        EXPECT_NE(boxes[1].text.find(": Device or resource busy ("), std::string::npos) << boxes[1].text;
        if (c.still_installed) {
            EXPECT_TRUE(ends_with(boxes[1].text, "\n\nPlease remove the below file manually:\n" + installed().string()))
                << boxes[1].text;
        }
        // The file survives only when the move failed.
        EXPECT_EQ(std::filesystem::exists(installed() / "Contents" / "file"), c.still_installed);
    }
}

} // namespace
