/*
 * Builds the main window by hand: setupUi creates the menu actions and a fixed-size window with a
 * column of four icon buttons on the left and a logo label on the right, sets the palettes, then
 * calls retranslateUi for the visible texts and connects slots by object name. retranslateUi
 * dereferences every member that setupUi creates, so setupUi must run first. The object names
 * matter because connectSlotsByName matches them against slots named on_<object name>_<signal>.
 */
#include "HuevaneConfig/ui_main_window.h"

#include <QCoreApplication>
#include <QIcon>
#include <QMetaObject>
#include <QPalette>
#include <QPixmap>
#include <QSizePolicy>

namespace {

// Makes one button of the column, owned by parent: 200 by 32 pixels at x 10 and the given y. Its
// width is capped at 200 and its height left open, since 16777215 is Qt's largest widget size. The
// icon is a resource path read as Latin-1.
QPushButton* make_button(QWidget* parent, const char* object_name, int y, const char* icon) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(object_name));
    button->setGeometry(QRect(10, y, 200, 32));
    button->setMaximumSize(QSize(200, 16777215));
    button->setCursor(QCursor(Qt::PointingHandCursor));
    button->setMouseTracking(true);
    button->setContextMenuPolicy(Qt::DefaultContextMenu);
    QIcon button_icon;
    button_icon.addFile(QString::fromLatin1(icon), QSize(), QIcon::Normal, QIcon::Off);
    button->setIcon(button_icon);
    button->setFlat(false);
    return button;
}

} // namespace

void Ui_MainWindow::setupUi(QMainWindow* MainWindow) {
    // A name the caller already gave the window is kept.
    if (MainWindow->objectName().isEmpty()) MainWindow->setObjectName(QString::fromUtf8("MainWindow"));
    // Equal minimum and maximum sizes keep the window from being resized away from 442 by 295.
    MainWindow->resize(442, 295);
    MainWindow->setMinimumSize(QSize(442, 295));
    MainWindow->setMaximumSize(QSize(442, 295));

    QPalette palette;
    const QBrush white(QColor(255, 255, 255), Qt::SolidPattern);
    const QBrush black(QColor(0, 0, 0), Qt::SolidPattern);
    // Active and inactive windows get a white base and a black background. Disabled gets black for
    // both, so a disabled input's base turns black.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setBrush(group, QPalette::Base, white);
        palette.setBrush(group, QPalette::Window, black);
    }
    palette.setBrush(QPalette::Disabled, QPalette::Base, black);
    palette.setBrush(QPalette::Disabled, QPalette::Window, black);
    MainWindow->setPalette(palette);

    // A plain relative name, as the window has always used; it is found only when the program
    // runs from a folder that holds the file.
    QIcon window_icon;
    window_icon.addFile(QString::fromUtf8("Huevane.icns"), QSize(), QIcon::Normal, QIcon::Off);
    MainWindow->setWindowIcon(window_icon);
    MainWindow->setWindowOpacity(8.0);
    MainWindow->setAutoFillBackground(false);
    MainWindow->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    MainWindow->setAnimated(true);
    MainWindow->setTabShape(QTabWidget::Rounded);

    actionExit = new QAction(MainWindow);
    actionExit->setObjectName(QString::fromUtf8("actionExit"));
    // The gray background starts checked and the black one does not; nothing in this file makes
    // the two exclusive.
    action_bg_gray = new QAction(MainWindow);
    action_bg_gray->setObjectName(QString::fromUtf8("action_bg_gray"));
    action_bg_gray->setCheckable(true);
    action_bg_gray->setChecked(true);
    action_bg_black = new QAction(MainWindow);
    action_bg_black->setObjectName(QString::fromUtf8("action_bg_black"));
    action_bg_black->setCheckable(true);

    centralWidget = new QWidget(MainWindow);
    centralWidget->setObjectName(QString::fromUtf8("centralWidget"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    policy.setHorizontalStretch(1);
    policy.setVerticalStretch(1);
    // The height-for-width flag is carried over from the widget's current policy; only the stretch
    // and the expanding directions change.
    policy.setHeightForWidth(centralWidget->sizePolicy().hasHeightForWidth());
    centralWidget->setSizePolicy(policy);
    centralWidget->setAutoFillBackground(false);

    widget = new QWidget(centralWidget);
    widget->setObjectName(QString::fromUtf8("widget"));
    widget->setGeometry(QRect(10, 10, 221, 221));

    // The button y values run 70, 110, 150 and 190, which are 40 apart, so the 32-pixel buttons
    // leave an 8-pixel gap. From top to bottom they are check for updates, logs, install and
    // uninstall.
    m_btUninstall = make_button(widget, "m_btUninstall", 190, ":/Huevane/gfx/rubbish-bin.png");
    QPalette uninstall_palette;
    const QBrush text_black(QColor(0, 0, 0), Qt::SolidPattern);
    const QBrush red(QColor(235, 0, 6), Qt::SolidPattern);
    // The uninstall caption is red while the window is active or inactive, and it turns gray when
    // the button is disabled.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        uninstall_palette.setBrush(group, QPalette::Text, text_black);
        uninstall_palette.setBrush(group, QPalette::ButtonText, red);
    }
    uninstall_palette.setBrush(QPalette::Disabled, QPalette::Text, QBrush(QColor(128, 128, 128), Qt::SolidPattern));
    uninstall_palette.setBrush(QPalette::Disabled, QPalette::ButtonText,
                               QBrush(QColor(148, 148, 148), Qt::SolidPattern));
    m_btUninstall->setPalette(uninstall_palette);

    m_btInstall = make_button(widget, "m_btInstall", 150, ":/Huevane/gfx/refresh-button.png");
    m_btCheckUpdates = make_button(widget, "m_btCheckUpdates", 70, ":/Huevane/gfx/refresh-button.png");
    m_btOpenLogs = make_button(widget, "m_btOpenLogs", 110, ":/Huevane/gfx/folder.png");

    label = new QLabel(centralWidget);
    label->setObjectName(QString::fromUtf8("label"));
    label->setGeometry(QRect(260, 5, 151, 181));
    label->setPixmap(QPixmap(QString::fromUtf8(":/Huevane/gfx/zem_logo.png")));
    label->setScaledContents(false);

    MainWindow->setCentralWidget(centralWidget);
    widget->raise();
    label->raise();

    // This comes last so every child and action exists and has its object name before the texts
    // are set and the slots are matched.
    retranslateUi(MainWindow);
    QMetaObject::connectSlotsByName(MainWindow);
}

void Ui_MainWindow::retranslateUi(QMainWindow* MainWindow) {
    MainWindow->setWindowTitle(QCoreApplication::translate("MainWindow", "Huevane Config", nullptr));
    actionExit->setText(QCoreApplication::translate("MainWindow", "Exit", nullptr));
    action_bg_gray->setText(QCoreApplication::translate("MainWindow", "Gray background", nullptr));
    action_bg_black->setText(QCoreApplication::translate("MainWindow", "Black background", nullptr));
    m_btUninstall->setText(QCoreApplication::translate("MainWindow", "Uninstall", nullptr));
    m_btInstall->setText(QCoreApplication::translate("MainWindow", "Install OFX", nullptr));
    m_btCheckUpdates->setText(QCoreApplication::translate("MainWindow", "Check for Updates", nullptr));
    m_btOpenLogs->setText(QCoreApplication::translate("MainWindow", "Logs...", nullptr));
    label->setText(QString());
}
