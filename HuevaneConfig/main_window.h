#pragma once
// The program's only window: install and remove the OFX bundle, check for updates, open the
// log folder.
#include <functional>
#include <memory>
#include <string>

#include <QMainWindow>
#include <QMessageBox>
#include <QString>

#include "HuevaneConfig/app.h"
#include "HuevaneConfig/ofx_installer.h"
#include "HuevaneConfig/updater.h"

class Ui_MainWindow;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Shows a message box and returns the button pressed.
    using MessageBoxFn = std::function<QMessageBox::StandardButton(
        QMessageBox::Icon icon, const QString& title, const QString& text, QMessageBox::StandardButtons buttons,
        QMessageBox::StandardButton default_button)>;
    // Opens a folder in the file browser; calls `failed` (maybe later, from the event loop)
    // when it could not.
    using OpenFolderFn = std::function<void(const std::string& path, zem::config_app::OpenFolderFailed failed)>;

    // updater: the update checker to use; an AppcastUpdater when empty.
    explicit MainWindow(QWidget* parent = nullptr, std::unique_ptr<zem::config_app::Updater> updater = {});
    ~MainWindow() override;

    void update_window_title();

    // Asks for one interactive update check once the updater is set up.
    bool check_updates = false;

    // Where the bundle is installed (the OFX folder by default), the folder that holds the
    // bundle to install (the program's own by default), what runs the install as root, and
    // what is told of each step of an install or a removal (nothing by default).
    void set_ofx_plugins_dir(std::string dir) { m_ofx_plugins_dir = std::move(dir); }
    void set_program_dir(QString dir) { m_program_dir = std::move(dir); }
    void set_elevation_program(std::string program) { m_elevation_program = std::move(program); }
    void set_ofx_steps(zem::config_app::OfxSteps fn) { m_ofx_steps = std::move(fn); }
    void set_message_box(MessageBoxFn fn) { m_message_box = std::move(fn); }
    void set_open_folder(OpenFolderFn fn) { m_open_folder = std::move(fn); }

    Ui_MainWindow* widgets() const { return ui; }
    zem::config_app::Updater& updater() const { return *m_updater; }

    // The folder that holds the log files, and the program's log file (computed on first use).
    static const std::string& log_folder();
    static const std::string& log_file();

signals:
    void window_was_shown();

private slots:
    void on_actionExit_triggered();
    void on_m_btCheckUpdates_clicked();
    void on_m_btOpenLogs_clicked();
    void on_m_btInstall_clicked();
    void on_m_btUninstall_clicked();
    void init_autoupdater();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QMessageBox::StandardButton message_box(QMessageBox::Icon icon, const QString& title, const QString& text,
                                            QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                            QMessageBox::StandardButton default_button = QMessageBox::NoButton);

    Ui_MainWindow* ui;
    std::unique_ptr<zem::config_app::Updater> m_updater;
    std::string m_ofx_plugins_dir = zem::config_app::ofx_plugins_dir;
    QString m_program_dir;
    std::string m_elevation_program = zem::config_app::default_elevation_program;
    zem::config_app::OfxSteps m_ofx_steps;
    MessageBoxFn m_message_box;
    OpenFolderFn m_open_folder;
};
