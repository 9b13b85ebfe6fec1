#include "cli/terminal.h"

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>

#include <csignal>
#endif

namespace cli {

bool isTerminal(Stream s) {
  FILE *f = s == Stream::In ? stdin : s == Stream::Out ? stdout : stderr;
#ifdef _WIN32
  return _isatty(_fileno(f)) != 0;
#else
  return isatty(fileno(f)) != 0;
#endif
}

void out(const QString &text) {
  QByteArray b = text.toUtf8();
  std::fwrite(b.constData(), 1, (size_t)b.size(), stdout);
  std::fflush(stdout);
}

void err(const QString &text) {
  QByteArray b = text.toUtf8();
  std::fwrite(b.constData(), 1, (size_t)b.size(), stderr);
  std::fflush(stderr);
}

void prepareConsole() {
#ifdef _WIN32
  SetConsoleOutputCP(CP_UTF8);
#endif
}

namespace {

#ifndef _WIN32
// The terminal's settings while the password is read without echo, for the
// handler that gives them back when Ctrl-C or a kill ends the program there.
termios g_savedTerminal{};

extern "C" void restoreTerminalAndDie(int sig) {
  tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}
#endif

// Shows the prompt and reads one line from standard input with the
// terminal's echo switched off first, so that nothing typed as soon as the
// prompt appears is echoed.
std::optional<QString> readLineNoEcho(const QString &prompt) {
#ifdef _WIN32
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(in, &mode)) return std::nullopt;
  SetConsoleMode(in, (mode & ~ENABLE_ECHO_INPUT) | ENABLE_LINE_INPUT);
  err(prompt);
  std::wstring line;
  wchar_t buf[256];
  DWORD got = 0;
  bool okRead = true;
  while (true) {
    if (!ReadConsoleW(in, buf, 256, &got, nullptr) || got == 0) {
      okRead = false;
      break;
    }
    line.append(buf, got);
    if (line.find(L'\n') != std::wstring::npos) break;
  }
  SetConsoleMode(in, mode);
  if (!okRead) return std::nullopt;
  QString s = QString::fromWCharArray(line.data(), (qsizetype)line.size());
#else
  termios old{};
  if (tcgetattr(STDIN_FILENO, &old) != 0) return std::nullopt;
  termios quiet = old;
  quiet.c_lflag &= ~(tcflag_t)ECHO;
  quiet.c_lflag |= ECHONL;
  g_savedTerminal = old;
  auto oldInt = std::signal(SIGINT, restoreTerminalAndDie);
  auto oldTerm = std::signal(SIGTERM, restoreTerminalAndDie);
  auto oldHup = std::signal(SIGHUP, restoreTerminalAndDie);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  err(prompt);
  std::string line;
  int c;
  bool okRead = true;
  while ((c = std::fgetc(stdin)) != '\n') {
    if (c == EOF) {
      okRead = false;
      break;
    }
    line += (char)c;
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &old);
  std::signal(SIGINT, oldInt);
  std::signal(SIGTERM, oldTerm);
  std::signal(SIGHUP, oldHup);
  if (!okRead) return std::nullopt;
  QString s = QString::fromUtf8(line);
#endif
  while (s.endsWith(QLatin1Char('\n')) || s.endsWith(QLatin1Char('\r'))) s.chop(1);
  return s;
}

int displayWidth(const QString &s) {
  int w = 0;
  for (QChar c : s) {
    ushort u = c.unicode();
    bool wide = (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF) || (u >= 0xAC00 && u <= 0xD7A3) ||
                (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFF60) ||
                (u >= 0xFFE0 && u <= 0xFFE6);
    if (c.isLowSurrogate()) continue;
    w += wide ? 2 : 1;
  }
  return w;
}

}  // namespace

std::optional<QString> readSecret(const QString &prompt) {
  if (!isTerminal(Stream::In)) return std::nullopt;
  std::optional<QString> s = readLineNoEcho(prompt);
#ifdef _WIN32
  err(QStringLiteral("\n"));  // the console does not echo the Enter either
#endif
  return s;
}

bool confirm(const QString &question) {
  if (!isTerminal(Stream::In)) return false;
  err(question);
  std::string line;
  int c;
  while ((c = std::fgetc(stdin)) != '\n' && c != EOF) line += (char)c;
  QString answer = QString::fromLocal8Bit(line).trimmed().toLower();
  return answer == QLatin1String("y") || answer == QLatin1String("yes") || answer == QStringLiteral("是");
}

QString alignedTable(const std::vector<QStringList> &rows) {
  std::vector<int> widths;
  for (const QStringList &r : rows)
    for (qsizetype i = 0; i < r.size(); i++) {
      if ((size_t)i >= widths.size()) widths.push_back(0);
      widths[i] = qMax(widths[i], displayWidth(r[i]));
    }
  QString text;
  for (const QStringList &r : rows) {
    QString line;
    for (qsizetype i = 0; i < r.size(); i++) {
      line += r[i];
      if (i + 1 < r.size()) line += QString(widths[i] - displayWidth(r[i]) + 2, QLatin1Char(' '));
    }
    while (line.endsWith(QLatin1Char(' '))) line.chop(1);
    text += line + QLatin1Char('\n');
  }
  return text;
}

Progress::Progress(const QString &label, qint64 total) : label_(label), total_(total), bar_(isTerminal(Stream::Err)) {}

void Progress::step(qint64 done, const QString &detail) {
  if (!bar_) {
    // One arg() for all: a % in the account set's name stays as it is.
    err(QStringLiteral("%1：第 %2/%3 期完成，%4\n")
            .arg(label_, QString::number(done), QString::number(total_), detail));
    return;
  }
  const int width = 30;
  int filled = total_ > 0 ? (int)(done * width / total_) : width;
  err(QStringLiteral("\r%1 [%2%3] %4/%5 %6\x1b[K")
          .arg(label_, QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char('.')),
               QString::number(done), QString::number(total_), detail));
  drawn_ = true;
}

void Progress::finish() {
  if (bar_ && drawn_) err(QStringLiteral("\n"));
  drawn_ = false;
}

}  // namespace cli
