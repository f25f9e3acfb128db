// Qt's own texts under a Russian locale. The test runs with LANG=ru_RU.UTF-8 (see the
// CMakeLists), as a Russian desktop starts the program.
#include "ui/uQtTranslations.h"

#include <QCalendarWidget>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {
// Looks for qtbase_ru.qm in Qt's translations directory, so that the fixture can skip its tests on
// a machine without the catalogue instead of failing them.
bool RussianCatalogueInstalled()
{
    return QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_ru.qm"));
}

// Removes the '&' mnemonic markers, so that a button text such as "&Да" compares equal to "Да".
QString Plain(QString AText) { return AText.remove(QLatin1Char('&')); }

struct QtTranslations : ::testing::Test {
    void SetUp() override
    {
        if (!RussianCatalogueInstalled())
            GTEST_SKIP() << "qtbase_ru.qm is not installed (Debian package qt6-translations-l10n)";
    }
    // Brings back the C locale for both the translators and the default QLocale, so that later
    // tests in the same process see Qt's English texts.
    void TearDown() override
    {
        InstallQtTranslations(QLocale::c());
        QLocale::setDefault(QLocale::c());
    }
};
} // namespace

TEST_F(QtTranslations, MessageBoxButtonsUnderTheSystemLocale)
{
    // InstallQtTranslations() is called below with no locale, and this test expects it to follow
    // the system locale, so it can only pass under a Russian one.
    if (QLocale::system().language() != QLocale::Russian)
        GTEST_SKIP() << "the system locale is not Russian: run with LANG=ru_RU.UTF-8 and LC_ALL unset (ctest does)";
    ASSERT_TRUE(InstallQtTranslations());
    QMessageBox box(QMessageBox::Warning, "Movrix", "Удалить?", QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(Plain(box.button(QMessageBox::Yes)->text()), QStringLiteral("Да"));
    EXPECT_EQ(Plain(box.button(QMessageBox::No)->text()), QStringLiteral("Нет"));
    EXPECT_EQ(Plain(box.button(QMessageBox::Cancel)->text()), QStringLiteral("Отмена"));
}

TEST_F(QtTranslations, FileDialogAndCalendarAreRussian)
{
    // The default QLocale is set as well as the translators, because the calendar's month names
    // come from the locale and not from the catalogue.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    ASSERT_TRUE(InstallQtTranslations(QLocale(QLocale::Russian, QLocale::Russia)));

    QMessageBox box(QMessageBox::Question, "Movrix", "?", QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(Plain(box.button(QMessageBox::Yes)->text()), QStringLiteral("Да"));

    QFileDialog dlg(nullptr, "Сохранить проект", QString(), "Movrix (*.mrx)");
    // Without this option a platform dialog may be used, and Qt's own widgets with the object
    // names searched for below would not exist.
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    auto *lookIn = dlg.findChild<QLabel *>("lookInLabel");
    auto *fileName = dlg.findChild<QLabel *>("fileNameLabel");
    auto *buttons = dlg.findChild<QDialogButtonBox *>("buttonBox");
    ASSERT_TRUE(lookIn && fileName && buttons);
    EXPECT_EQ(Plain(lookIn->text()), QStringLiteral("Перейти к:"));
    EXPECT_EQ(Plain(fileName->text()), QStringLiteral("Имя файла:"));
    EXPECT_EQ(Plain(buttons->button(QDialogButtonBox::Save)->text()), QStringLiteral("Сохранить"));
    EXPECT_EQ(Plain(buttons->button(QDialogButtonBox::Cancel)->text()), QStringLiteral("Отмена"));

    QCalendarWidget calendar;
    // A date in December makes the month button show "декабрь". toLower allows for the name being
    // capitalised.
    calendar.setSelectedDate(QDate(2026, 12, 16));
    auto *month = calendar.findChild<QToolButton *>("qt_calendar_monthbutton");
    ASSERT_TRUE(month);
    EXPECT_EQ(month->text().toLower(), QStringLiteral("декабрь"));
}

// Another language, or no catalogue where one is looked for: nothing installed, Qt's English
// texts stay and everything works.
TEST(QtTranslationsAbsent, EnglishTextsStay)
{
    for (const auto &[locale, dir] : {std::pair{QLocale(QLocale::English), QString()},
                                      std::pair{QLocale(QLocale::Russian), QStringLiteral("/nonexistent/translations")}}) {
        EXPECT_FALSE(InstallQtTranslations(locale, dir));
        QMessageBox box(QMessageBox::Question, "Movrix", "?", QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(Plain(box.button(QMessageBox::Yes)->text()), QStringLiteral("Yes"));
    }
}
