#include "ui/uQtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

namespace {
// The installed catalogue lives as long as the program, or until the next call replaces it.
std::unique_ptr<QTranslator> g_installed;
} // namespace

bool InstallQtTranslations(const QLocale &ALocale, const QString &ADir)
{
    if (g_installed) {
        QCoreApplication::removeTranslator(g_installed.get());
        g_installed.reset();
    }
    if (ALocale.language() != QLocale::Russian || !QCoreApplication::instance()) return false;
    const QString dir = ADir.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : ADir;
    // qtbase holds the texts of every Qt widget the program shows; the other Qt modules it
    // links have no texts of their own.
    auto t = std::make_unique<QTranslator>();
    if (!t->load(ALocale, QStringLiteral("qtbase"), QStringLiteral("_"), dir)) return false;
    if (!QCoreApplication::installTranslator(t.get())) return false;
    g_installed = std::move(t);
    return true;
}
