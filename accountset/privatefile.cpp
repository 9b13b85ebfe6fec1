#include "accountset/privatefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include "accountset/journal.h"
#include "platform/error.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace accountset {

namespace {

// The locked byte: 2^62, past any file this program writes and past the
// bytes SQLite locks (around 2^30).
constexpr quint64 kLockOffset = quint64(1) << 62;

[[noreturn]] void refuse(const QString &text) {
  throw platform::Error(kJournalError, text);
}

#ifndef _WIN32
QString lastError() {
  return QString::fromLocal8Bit(std::strerror(errno));
}
#endif

}  // namespace

#ifdef _WIN32

FileLock::~FileLock() {
  if (handle_) CloseHandle(handle_);
}

bool FileLock::tryLock(Mode mode) {
  OVERLAPPED at{};
  at.Offset = (DWORD)(kLockOffset & 0xffffffffu);
  at.OffsetHigh = (DWORD)(kLockOffset >> 32);
  DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (mode == Mode::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  return LockFileEx(handle_, flags, 0, 1, 0, &at) != 0;
}

std::unique_ptr<FileLock> FileLock::createNew(const QString &path) {
  std::unique_ptr<FileLock> f(new FileLock(path));
  const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
  HANDLE h =
      CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_EXISTS) refuse(QStringLiteral("文件 %1 已存在，不会覆盖").arg(path));
    refuse(QStringLiteral("无法创建文件 %1（错误 %2）").arg(path, QString::number(GetLastError())));
  }
  f->handle_ = h;
  f->tryLock(Mode::Exclusive);
  return f;
}

std::unique_ptr<FileLock> FileLock::open(const QString &path) {
  std::unique_ptr<FileLock> f(new FileLock(path));
  const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
  HANDLE h =
      CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  else
    f->writable_ = true;
  if (h == INVALID_HANDLE_VALUE)
    refuse(QStringLiteral("无法打开文件 %1（错误 %2）").arg(path, QString::number(GetLastError())));
  f->handle_ = h;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
    refuse(QStringLiteral("%1 不是普通文件（链接或文件夹），不会读取").arg(path));
  return f;
}

bool FileLock::lock(Mode mode, int waitMs) {
  for (int waited = 0;; waited += 50) {
    if (tryLock(mode)) return true;
    if (waited >= waitMs) return false;
    QThread::msleep(50);
  }
}

bool FileLock::ownedByThisUser() const {
  return true;
}

bool FileLock::privateToThisUser() const {
  return true;
}

QByteArray FileLock::readUpTo(qint64 max) const {
  QFile f(path_);
  if (!f.open(QIODevice::ReadOnly)) return QByteArray();
  return f.read(max + 1);
}

void makePrivateFolder(const QString &folder, bool) {
  // The per-user folders of Windows carry the user's own access list, which
  // what is made inside them inherits.
  if (!QDir().mkpath(folder)) refuse(QStringLiteral("无法创建日志文件夹 %1").arg(folder));
}

bool isLink(const QString &path) {
  QFileInfo info(path);
  return info.isSymbolicLink() || info.isJunction() || info.isShortcut();
}

#else

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileLock::tryLock(Mode mode) {
  // An open file description lock: owned by this handle alone, so no other
  // close in the process drops it, and it conflicts between processes as
  // between handles.
  struct flock range {};
  range.l_type = mode == Mode::Exclusive ? F_WRLCK : F_RDLCK;
  range.l_whence = SEEK_SET;
  range.l_start = (off_t)kLockOffset;
  range.l_len = 1;
  return fcntl(fd_, F_OFD_SETLK, &range) == 0;
}

std::unique_ptr<FileLock> FileLock::createNew(const QString &path) {
  std::unique_ptr<FileLock> f(new FileLock(path));
  f->fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (f->fd_ < 0) {
    if (errno == EEXIST) refuse(QStringLiteral("文件 %1 已存在（或是一个链接），不会覆盖").arg(path));
    refuse(QStringLiteral("无法创建文件 %1：%2").arg(path, lastError()));
  }
  // The umask may have taken the owner's own bits.
  fchmod(f->fd_, 0600);
  f->tryLock(Mode::Exclusive);
  return f;
}

std::unique_ptr<FileLock> FileLock::open(const QString &path) {
  std::unique_ptr<FileLock> f(new FileLock(path));
  const QByteArray name = QFile::encodeName(path);
  // Read and write where the user may (an exclusive lock needs a handle
  // open for writing), else read only: a listing reads what it can.
  f->fd_ = ::open(name.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  f->writable_ = f->fd_ >= 0;
  if (f->fd_ < 0 && errno == EACCES) f->fd_ = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (f->fd_ < 0) {
    if (errno == ELOOP) refuse(QStringLiteral("%1 是一个链接，不会读取").arg(path));
    refuse(QStringLiteral("无法打开文件 %1：%2").arg(path, lastError()));
  }
  struct stat st {};
  if (fstat(f->fd_, &st) != 0 || !S_ISREG(st.st_mode)) refuse(QStringLiteral("%1 不是普通文件，不会读取").arg(path));
  return f;
}

bool FileLock::lock(Mode mode, int waitMs) {
  if (mode == Mode::Exclusive && !writable_) return false;
  for (int waited = 0;; waited += 50) {
    if (tryLock(mode)) return true;
    if (errno != EAGAIN && errno != EACCES) refuse(QStringLiteral("无法锁定文件 %1：%2").arg(path_, lastError()));
    if (waited >= waitMs) return false;
    QThread::msleep(50);
  }
}

bool FileLock::ownedByThisUser() const {
  struct stat st {};
  return fstat(fd_, &st) == 0 && st.st_uid == geteuid();
}

bool FileLock::privateToThisUser() const {
  struct stat st {};
  return fstat(fd_, &st) == 0 && st.st_uid == geteuid() && S_ISREG(st.st_mode) && (st.st_mode & 077) == 0;
}

QByteArray FileLock::readUpTo(qint64 max) const {
  QByteArray bytes;
  char block[65536];
  for (off_t at = 0; bytes.size() <= max;) {
    const ssize_t n = pread(fd_, block, sizeof block, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(block, n);
    at += n;
  }
  return bytes.left(max + 1);
}

void makePrivateFolder(const QString &folder, bool tighten) {
  const QString absolute = QDir(folder).absolutePath();
  QStringList missing;
  for (QString p = absolute; !QFileInfo::exists(p); p = QFileInfo(p).path()) {
    missing.prepend(p);
    if (QFileInfo(p).path() == p) break;
  }
  for (const QString &p : missing)
    if (::mkdir(QFile::encodeName(p).constData(), 0700) != 0 && errno != EEXIST)
      refuse(QStringLiteral("无法创建日志文件夹 %1：%2").arg(p, lastError()));
  struct stat st {};
  const QByteArray name = QFile::encodeName(absolute);
  if (::stat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
    refuse(QStringLiteral("无法创建日志文件夹 %1").arg(folder));
  if (tighten && st.st_uid == geteuid() && (st.st_mode & 077)) ::chmod(name.constData(), 0700);
}

bool isLink(const QString &path) {
  return QFileInfo(path).isSymLink();
}

#endif

}  // namespace accountset
