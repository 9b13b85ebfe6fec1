// Opening windows the way the program does, against a stand-in.
#pragma once

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include "login/loginwindow.h"
#include "mainwindow/mainwindow.h"
#include "support/standin_process.h"

// Start values of the shared state, with the stand-in's server and password.
void useServer(const StandinProcess &server);
// A new main window, loaded and shown, as a confirmed login opens it.
MainWindow *openMainWindow(const StandinProcess &server);
// Double-clicks the row whose first column is `database`; false if absent.
bool doubleClickRow(MainWindow *w, const QString &database);
// All rows of the list of databases, "name|account set", from the top.
QStringList listRows(MainWindow *w);
// The login window on screen now, or null.
LoginWindow *visibleLogin();
// The main window on screen now, or null.
MainWindow *visibleMain();
