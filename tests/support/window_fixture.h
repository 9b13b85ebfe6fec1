// The set-up most window tests share: a stand-in loaded with fixtures, every
// message box answered and kept, and main windows opened on the stand-in as
// a confirmed login opens them. Optionally the stand-in keeps a trace of
// every statement it receives.
#pragma once

#include <QStringList>
#include <QTemporaryDir>

#include "mainwindow/mainwindow.h"
#include "support/message_boxes.h"
#include "support/standin_process.h"

class WindowFixture {
  QTemporaryDir traceDir_;  // made before the stand-in that writes into it

 public:
  enum Trace { Untraced, Traced };
  // A stand-in started with `fixtures` (file names under tests/fixtures) and
  // `extraArgs`; whether it started: server.started(), server.error().
  explicit WindowFixture(const QStringList &fixtures, const QStringList &extraArgs = {}, Trace trace = Untraced);
  WindowFixture(const QStringList &fixtures, Trace trace) : WindowFixture(fixtures, {}, trace) {}

  StandinProcess server;
  MessageBoxes boxes;

  // A new main window on the stand-in, loaded and shown.
  MainWindow *open();
  // A new main window with the row of `database` double-clicked; nothing
  // when the list has no such row.
  MainWindow *openAndChoose(const QString &database);
  // Every statement the stand-in received so far, in order (Traced only).
  QStringList sent() const;

 private:
  QString traceFile() const { return traceDir_.filePath(QStringLiteral("trace.log")); }
};
