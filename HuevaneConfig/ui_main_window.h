#pragma once
// The main window's widgets: four buttons on the left, the logo on the right, on a black
// window of fixed size.
#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QWidget>

class Ui_MainWindow {
public:
    QAction* actionExit = nullptr;
    QAction* action_bg_gray = nullptr;
    QAction* action_bg_black = nullptr;
    QWidget* centralWidget = nullptr;
    QWidget* widget = nullptr;
    QPushButton* m_btUninstall = nullptr;
    QPushButton* m_btInstall = nullptr;
    QPushButton* m_btCheckUpdates = nullptr;
    QPushButton* m_btOpenLogs = nullptr;
    QLabel* label = nullptr;

    void setupUi(QMainWindow* MainWindow);
    void retranslateUi(QMainWindow* MainWindow);
};
