#pragma once

#include <QByteArray>
#include <QString>

// Installs a stand-in for the managed runtime where the app looks for it (the temp home's app data folder):
// "run NAME" runs scripts/NAME.sh of the working folder, "install" prints "stand-in install". Tests that
// need the real runtime use the release host instead. Returns the executable's path.
QString installStandInBun();

// The stand-in's script, for tests that serve it through the release host.
QByteArray standInBunScript();
