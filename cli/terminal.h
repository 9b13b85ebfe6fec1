// The console: whether a stream is a terminal, the password prompt without
// echo, the confirmation question, aligned columns and the progress display.
// Works with POSIX terminals and the Windows console.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace cli {

enum class Stream { In, Out, Err };
bool isTerminal(Stream s);

// Text to standard output / standard error, as UTF-8.
void out(const QString &text);
void err(const QString &text);

// Sets up the console for UTF-8 output (Windows); nothing elsewhere.
void prepareConsole();

// Asks on the terminal with `prompt` and reads one line with echo off.
// Nothing when standard input is not a terminal or reading fails.
std::optional<QString> readSecret(const QString &prompt);

// Asks a yes/no question on the terminal; true only for "y", "yes" or "是".
bool confirm(const QString &question);

// Columns of a table padded to the widest cell, counting CJK characters as
// two columns; one line per row.
QString alignedTable(const std::vector<QStringList> &rows);

// Progress of one account set's passes on standard error: a bar redrawn in
// place on a terminal, one line per pass otherwise.
class Progress {
 public:
  Progress(const QString &label, qint64 total);
  void step(qint64 done, const QString &detail);
  void finish();

 private:
  QString label_;
  qint64 total_;
  bool bar_;
  bool drawn_ = false;
};

}  // namespace cli
