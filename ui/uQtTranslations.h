#pragma once
// Qt's own texts (message-box buttons, file dialogs, the calendar's tooltips) in the user's
// language: the program's texts are Russian, so Qt's are loaded for a Russian locale.
#include <QLocale>
#include <QString>

// For a Russian locale installs Qt's Russian catalogue "qtbase" from ADir (empty: Qt's
// translations directory) into the application and answers true; for any other locale, or
// when the catalogue is not installed, installs nothing and Qt keeps its English texts.
// A later call replaces what an earlier one installed.
bool InstallQtTranslations(const QLocale &ALocale = QLocale::system(), const QString &ADir = QString());
