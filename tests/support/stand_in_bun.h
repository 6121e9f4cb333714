#pragma once

#include <QByteArray>
#include <QString>

// Installs a stand-in for the managed runtime where the app looks for it (the temp home's app data folder):
// "run NAME" runs scripts/NAME.sh of the working folder, "install" prints "stand-in install". Tests that
// need the real runtime use the release host instead. "x hugo-extended new site . --force" makes the files of
// a new Hugo site (hugo.toml among them). Returns the executable's path.
QString installStandInBun();

// While failing, every "x …" call of the stand-in at `bunPath` prints "stand-in x failed" and exits 1.
void setStandInBunXFailing(const QString& bunPath, bool failing);

// The stand-in's script, for tests that serve it through the release host.
QByteArray standInBunScript();
