// Files that hold the books' rows or the journal's key: made by this user
// alone (mode 0600 in folders of mode 0700, whatever the umask), created
// exclusively and never through a link, and locked by the process that
// works on them with a lock the operating system drops when the process
// ends, however it ends.
#pragma once

#include <QString>
#include <memory>

namespace accountset {

// An open handle on a file, holding a lock on a byte range far past any
// data (SQLite's own locks never reach it, and it bars no read or write).
// Closing the handle drops the lock.
class FileLock {
 public:
  enum class Mode { Shared, Exclusive };
  ~FileLock();
  FileLock(const FileLock &) = delete;
  FileLock &operator=(const FileLock &) = delete;

  // Creates `path`, which must not exist, as a private file (not through a
  // link) and locks it exclusively. Throws platform::Error (the journal's
  // number) when it exists, is a link, or cannot be made.
  static std::unique_ptr<FileLock> createNew(const QString &path);
  // Opens the existing file at `path` (not through a link), unlocked.
  // Throws platform::Error when it cannot be opened or is not a plain file.
  static std::unique_ptr<FileLock> open(const QString &path);
  // Locks the file in `mode`, trying again for up to `waitMs`; false when
  // another process holds a lock that conflicts.
  bool lock(Mode mode, int waitMs);

  // Whether the file belongs to the user running this program (always true
  // where files have no single owner that matters, as under the per-user
  // folders of Windows).
  bool ownedByThisUser() const;
  // Whether it is a plain file of this user that no one else may write or
  // read (mode 0600 or tighter; as ownedByThisUser where that is all).
  bool privateToThisUser() const;
  // Its bytes, read through this handle (not the path again), up to `max`
  // plus one: more than `max` means the file is larger.
  QByteArray readUpTo(qint64 max) const;

 private:
  explicit FileLock(QString path) : path_(std::move(path)) {}
  bool tryLock(Mode mode);
  bool writable_ = false;
  QString path_;
#ifdef _WIN32
  void *handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// Makes `folder` and any missing parent; the folders made here get mode
// 0700. With `tighten`, an existing `folder` of ours is set to 0700 too.
// Throws platform::Error (the journal's number) when it cannot be made.
void makePrivateFolder(const QString &folder, bool tighten);

// Whether `path` is a symbolic link (or, on Windows, a reparse point).
bool isLink(const QString &path);

}  // namespace accountset
