/*
 * Handles the window's buttons: installing and removing the OFX bundle, opening the log folder and
 * asking for update checks. The constructor starts logging from the config before anything else
 * logs. The updater is set up only after the window is shown, through a queued signal. Install and
 * removal each log what they do and run their work inside a QuitWaitsFor, so a quit signal waits
 * for it, then report through message_box. Message boxes and folder opening use the functions set
 * on the window when there are any, otherwise a real modal box and app::open_folder.
 */
#include "HuevaneConfig/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPointer>
#include <QShowEvent>

#include <boost/filesystem.hpp>

#include "HuevaneConfig/app.h"
#include "HuevaneConfig/ui_main_window.h"
#include "HuevaneConfig/version.h"
#include "core/log.h"
#include "core/utils.h"
#include "src/config/config.h"

using fenk::core::utils::get_logger;
using fenk::core::utils::log_to_file;
namespace app = zem::config_app;

namespace {

// Lines of a reason joined for one log line.
std::string one_line(std::string text) {
    // Each newline becomes "; ", so "no access\nread-only" reads "no access; read-only"; the
    // search goes on from the replaced spot, which now holds ';', so it cannot loop.
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos;) text.replace(at, 1, "; ");
    return text;
}

// Runs the box modally in its own event loop; the int that exec returns is taken as the pressed
// standard button.
QMessageBox::StandardButton show_message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                             const QString& text, QMessageBox::StandardButtons buttons,
                                             QMessageBox::StandardButton default_button) {
    QMessageBox box(icon, title, text, buttons, parent);
    box.setDefaultButton(default_button);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace

MainWindow::MainWindow(QWidget* parent, std::unique_ptr<app::Updater> updater)
    : QMainWindow(parent), ui(new Ui_MainWindow), m_updater(std::move(updater)) {
    // Logging is started first, at the level from the config, so every later line, the start line
    // included, goes to huevane.log.
    const auto config = zem::get_zem_config(false);
    fenk::core::utils::init_logging(log_file(), zem::to_logging_level(config.log_level));
    get_logger()->info("Starting Huevane v{}.{}", app::k_version_major, app::k_version_minor);
    zem::log_unlogged_config_messages();  // a damaged config.json met by the read above

    // An updater handed in is kept; only an empty one is replaced with the appcast updater.
    if (!m_updater) m_updater = std::make_unique<app::AppcastUpdater>();
    ui->setupUi(this);
    // Queued, so the updater's set-up, and the check asked for by check_updates, run from the
    // event loop after showEvent has returned and the window is on screen.
    connect(this, &MainWindow::window_was_shown, this, &MainWindow::init_autoupdater,
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::UniqueConnection));
    update_window_title();
}

MainWindow::~MainWindow() {
    get_logger()->info("Huevane Good Bye!");
    m_updater->cleanup();
    delete ui;
}

void MainWindow::update_window_title() {
    setWindowTitle(QStringLiteral("Huevane Config v%1 | %2")
                       .arg(QString::fromLatin1(app::k_version_text), QString::fromLatin1(app::k_maker_web_address)));
}

const std::string& MainWindow::log_folder() {
    // Built once on the first call and kept; log_file builds on it, so both name the same folder.
    static const std::string path = fenk::core::utils::join_path(fenk::core::utils::app_data_dir(false), "Huevane");
    return path;
}

const std::string& MainWindow::log_file() {
    static const std::string path = fenk::core::utils::join_path(log_folder(), "huevane.log");
    return path;
}

// Every close is accepted without a question, so closing the window goes straight on to ending the
// event loop.
void MainWindow::closeEvent(QCloseEvent* event) { event->accept(); }

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    emit window_was_shown();
}

void MainWindow::on_actionExit_triggered() { close(); }

void MainWindow::init_autoupdater() {
    app::setup_autoupdater(*m_updater);
    if (check_updates) m_updater->check_update_with_ui();
}

void MainWindow::on_m_btCheckUpdates_clicked() { m_updater->check_update_with_ui(); }

void MainWindow::on_m_btOpenLogs_clicked() {
    const std::string& folder = log_folder();
    // Without a file browser the person still learns where the logs are.
    auto failed = [window = QPointer<MainWindow>(this), folder](const std::string& why) {
        get_logger()->warn("Could not open the log folder {}: {}", folder, why);
        if (!window) return;
        window->message_box(QMessageBox::Information, QStringLiteral("Logs"),
                            QStringLiteral("The log folder could not be opened in a file browser (%1).\n\n"
                                           "The logs are in:\n%2")
                                .arg(QString::fromStdString(why), QString::fromStdString(folder)));
    };
    // An open-folder function set on the window takes the place of xdg-open.
    if (m_open_folder) m_open_folder(folder, std::move(failed));
    else app::open_folder(folder, std::move(failed));
}

void MainWindow::on_m_btInstall_clicked() {
    // An empty program folder means the folder of the running executable, where the bundle sits
    // next to HuevaneConfig.
    const QString program_dir = m_program_dir.isEmpty() ? QCoreApplication::applicationDirPath() : m_program_dir;
    const std::string dir = program_dir.toUtf8().toStdString();
    const auto source = boost::filesystem::path(dir) / app::ofx_bundle_name;
    const auto installed_bundle = boost::filesystem::path(m_ofx_plugins_dir) / app::ofx_bundle_name;
    // Without a bundle to install, nothing is touched and only a warning is shown.
    if (!app::is_folder(source.string())) {
        log_to_file(spdlog::level::warn, "OFX plugin install: no bundle to install at {}", source.string());
        message_box(QMessageBox::Warning, QStringLiteral("Plugin not found"),
                    QStringLiteral("The bundled OFX plugin was not found next to HuevaneConfig."));
        return;
    }
    // Read before the install, this chooses between install and reinstall in the log, and on
    // failure says the earlier bundle is left as it was.
    const bool was_installed = app::path_exists(installed_bundle.string());
    log_to_file(spdlog::level::info, "OFX plugin {}: {} to {}", was_installed ? "reinstall" : "install",
                source.string(), installed_bundle.string());
    bool installed = false;
    std::string why;
    {
        // Ends whole before the program quits: no private folder is left half made.
        const app::QuitWaitsFor whole("the OFX plugin install");
        // The guard covers only the install call, not the boxes around it, so a quit signal waits
        // for the install alone.
        installed = app::install_ofx_plugin(dir, m_ofx_plugins_dir, m_elevation_program, m_ofx_steps, &why);
    }
    if (installed) {
        log_to_file(spdlog::level::info, "OFX plugin {} done: {}", was_installed ? "reinstall" : "install",
                    installed_bundle.string());
        message_box(QMessageBox::Information, QStringLiteral("Finished"),
                    QStringLiteral("OFX plugin has been installed."));
    } else {
        // The reason may span lines; one_line keeps it on one log line, while the box shows it as
        // given.
        log_to_file(spdlog::level::err, "OFX plugin {} failed{}: {}", was_installed ? "reinstall" : "install",
                    was_installed ? ", the installed one is left as it was" : "", one_line(why));
        QString text =
            QStringLiteral("Could not install the OFX plugin. Try running HuevaneConfig as administrator.\n\n") +
            QString::fromStdString(why);
        if (was_installed) text += QStringLiteral("\n\nThe OFX plugin installed before is left as it was.");
        message_box(QMessageBox::Warning, QStringLiteral("Warning"), text);
    }
}

void MainWindow::on_m_btUninstall_clicked() {
    const auto bundle = boost::filesystem::path(m_ofx_plugins_dir) / app::ofx_bundle_name;
    if (!app::path_exists(bundle.string())) {
        log_to_file(spdlog::level::info, "OFX plugin removal: nothing installed at {}", bundle.string());
        message_box(QMessageBox::Information, QStringLiteral("Not installed"), QStringLiteral("Plugin is not installed."));
        return;
    }
    const auto answer =
        message_box(QMessageBox::Question, QStringLiteral("Warning"),
                    QStringLiteral("Are you sure you want to remove Huevane plugin from this computer?"),
                    QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    // Any answer other than Yes, such as No or a box ended without a choice, keeps the bundle.
    if (answer != QMessageBox::Yes) {
        log_to_file(spdlog::level::info, "OFX plugin removal declined: {} stays", bundle.string());
        return;
    }
    log_to_file(spdlog::level::info, "OFX plugin removal: {}", bundle.string());
    bool removed = false;
    std::string why;
    {
        const app::QuitWaitsFor whole("the OFX plugin removal");
        removed = app::remove_ofx_plugin(m_ofx_plugins_dir, m_ofx_steps, &why);
    }
    // All or nothing: a removal that failed left the bundle as it was, so it is not tried again.
    if (removed) {
        // A removal that succeeded may still bring a note in why, which is logged in parentheses
        // and shown under the message.
        log_to_file(spdlog::level::info, "OFX plugin removal done: {}{}", bundle.string(),
                    why.empty() ? "" : " (" + one_line(why) + ")");
        QString text = QStringLiteral("Plugin has been removed.");
        if (!why.empty()) text += QStringLiteral("\n\n") + QString::fromStdString(why);
        message_box(QMessageBox::Information, QStringLiteral("Finished"), text);
    } else {
        log_to_file(spdlog::level::err, "OFX plugin removal failed, {} stays: {}", bundle.string(), one_line(why));
        message_box(QMessageBox::Warning, QStringLiteral("Warning"),
                    QStringLiteral("Could not uninstall the plugin.\n\n") + QString::fromStdString(why) +
                        QStringLiteral("\n\nPlease remove the below file manually:\n") +
                        QString::fromStdString(bundle.string()));
    }
}

QMessageBox::StandardButton MainWindow::message_box(QMessageBox::Icon icon, const QString& title, const QString& text,
                                                    QMessageBox::StandardButtons buttons,
                                                    QMessageBox::StandardButton default_button) {
    // A message box function set on the window answers in place of a real box, so no modal loop
    // runs.
    if (m_message_box) return m_message_box(icon, title, text, buttons, default_button);
    return show_message_box(this, icon, title, text, buttons, default_button);
}
