// Loaded fixtures, kept: a stand-in's data folder as its --init scripts left
// it, made once per set of fixtures and stand-in binary and copied for each
// test, so that a test's stand-in starts without running them again.
#pragma once

#include <QString>
#include <QStringList>

// The data folder holding `fixtures` (full paths, in order) as the stand-in
// loads them, with `initArgs` (such as --case-sensitive) given at loading;
// made under `root` the first time. Empty when it cannot be made: the caller
// then runs the scripts itself (and so sees their errors).
QString loadedFixtures(const QString &root, const QString &binary, const QStringList &fixtures,
                       const QStringList &initArgs);

// Copies the files of a data folder into `into` (an empty folder of the
// caller's). False when a file cannot be copied.
bool copyDataFolder(const QString &from, const QString &into);
