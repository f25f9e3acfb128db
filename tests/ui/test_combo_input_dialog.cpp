/*
 * Checks TComboInputDialog and its entry function ComboInputQuery: the fixed layout, how the typed
 * text is read back, and which ways of closing change the caller's value. ReadBack trims the text
 * and returns false when it is blank, but even then it writes the value, as the "old" to "" cases
 * show. Tests of the entry function first hand OnModal a lambda that works on the dialog, then
 * call ComboInputQuery, which opens it. The typed text is never completed from the list, whatever
 * its case.
 */
#include "ui/uComboInputDialog.h"
#include "tests/modal_answer.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

TEST(ComboInputDialog, ShowsCaptionPromptEntriesAndText)
{
    const QStringList items = {"TIC101", "PIC102", "FIC201"};
    // The last argument is the starting text. It shows in the field even though it is not among
    // the entries.
    TComboInputDialog dlg(nullptr, "Новый объект", "Имя объекта:", &items, "LIC");
    EXPECT_EQ(dlg.windowTitle(), "Новый объект");
    EXPECT_EQ(dlg.PromptLabel->text(), "Имя объекта:");
    EXPECT_EQ(dlg.PromptLabel->geometry(), QRect(12, 12, 330, 18));
    EXPECT_EQ(dlg.Combo->geometry(), QRect(12, 36, 330, 26));
    EXPECT_TRUE(dlg.Combo->isEditable());
    ASSERT_EQ(dlg.Combo->count(), 3);
    EXPECT_EQ(dlg.Combo->itemText(1), "PIC102");
    EXPECT_EQ(dlg.Combo->currentText(), "LIC");
    EXPECT_EQ(dlg.size(), QSize(360, 140));
    EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize());
    // Cancel ends at 264 + 80 = 344, leaving 16 px to the 360 px edge. Ok ends at 258, 6 px before
    // Cancel.
    EXPECT_EQ(dlg.OkButton->geometry().x(), 178);
    EXPECT_EQ(dlg.CancelButton->geometry().x(), 264);
    EXPECT_EQ(dlg.OkButton->size(), QSize(80, 28));
    EXPECT_GE(dlg.OkButton->y(), 140 - 44);
    EXPECT_TRUE(dlg.OkButton->isDefault());
}

TEST(ComboInputDialog, ReadBackTrimsAndRefusesBlanks)
{
    struct Case { const char *Typed; bool Result; const char *Value; };
    // A tab or newline is trimmed just like spaces. A blank or empty answer returns false and
    // still overwrites "old" with "".
    const Case cases[] = {{"  Насосная 3 ", true, "Насосная 3"}, {"   ", false, ""}, {"", false, ""},
                          {"\tTIC105\n", true, "TIC105"}};
    for (const Case &c : cases) {
        TComboInputDialog dlg(nullptr, "c", "p", nullptr, "old");
        dlg.Combo->setEditText(QString::fromUtf8(c.Typed));
        QString value = "old";
        EXPECT_EQ(dlg.ReadBack(value), c.Result) << c.Typed;
        EXPECT_EQ(value, QString::fromUtf8(c.Value));
    }
}

TEST(ComboInputDialog, WithoutEntriesTheFieldIsAPlainEdit)
{
    const QStringList none;
    // A null list and an empty list both leave the combo without entries, so it behaves as a plain
    // edit.
    for (const QStringList *items : {static_cast<const QStringList *>(nullptr), &none}) {
        TComboInputDialog dlg(nullptr, "c", "p", items, "Старт");
        EXPECT_EQ(dlg.Combo->count(), 0);
        EXPECT_EQ(dlg.Combo->currentText(), "Старт");
        dlg.Combo->lineEdit()->clear();
        QTest::keyClicks(dlg.Combo->lineEdit(), "Boiler 2");
        QString v;
        EXPECT_TRUE(dlg.ReadBack(v));
        EXPECT_EQ(v, "Boiler 2");
    }
}

TEST(ComboInputDialog, EntryFunction)
{
    const QStringList items = {"TIC101", "PIC102"};

    // Picking an offered name.
    QString value = "";
    OnModal<TComboInputDialog>([](TComboInputDialog *dlg) {
        dlg->Combo->setCurrentIndex(1);
        dlg->OkButton->click();
    });
    EXPECT_TRUE(ComboInputQuery(nullptr, "c", "p", &items, value));
    EXPECT_EQ(value, "PIC102");

    // A name that is not offered, confirmed with Enter in the field, is not added to the list.
    OnModal<TComboInputDialog>([](TComboInputDialog *dlg) {
        dlg->Combo->lineEdit()->clear();
        QTest::keyClicks(dlg->Combo->lineEdit(), " LIC301 ");
        QTest::keyClick(dlg->Combo->lineEdit(), Qt::Key_Return);
        // Confirming an unlisted name does not add it to the combo's entries; the count stays 2.
        EXPECT_EQ(dlg->Combo->count(), 2);
    });
    EXPECT_TRUE(ComboInputQuery(nullptr, "c", "p", &items, value));
    EXPECT_EQ(value, "LIC301");

    // Cancel leaves the value alone.
    OnModal<TComboInputDialog>([](TComboInputDialog *dlg) {
        dlg->Combo->setEditText("другое");
        dlg->CancelButton->click();
    });
    EXPECT_FALSE(ComboInputQuery(nullptr, "c", "p", &items, value));
    EXPECT_EQ(value, "LIC301");

    // Escape closes the dialog as Cancel does, leaving the value unchanged.
    OnModal<TComboInputDialog>([](TComboInputDialog *dlg) { QTest::keyClick(dlg->Combo->lineEdit(), Qt::Key_Escape); });
    EXPECT_FALSE(ComboInputQuery(nullptr, "c", "p", &items, value));
    EXPECT_EQ(value, "LIC301");

    // A blank answer on OK empties the value and answers false.
    OnModal<TComboInputDialog>([](TComboInputDialog *dlg) {
        dlg->Combo->setEditText("   ");
        dlg->OkButton->click();
    });
    // A blank OK differs from Cancel: it empties the caller's value as well as returning false.
    EXPECT_FALSE(ComboInputQuery(nullptr, "c", "p", &items, value));
    EXPECT_EQ(value, "");
}

// What is typed is what Enter confirms: no entry completes it or replaces it, whatever the case.
TEST(ComboInputDialog, EnterConfirmsTheTypedText)
{
    const QStringList items = {"Boiler1", "Котёл"};
    const struct { const char *Typed, *Value; } cases[] = {
        {"Boil", "Boil"}, {"boiler1", "boiler1"}, {"  Boil ", "Boil"}, {"котёл", "котёл"}, {"Boiler1", "Boiler1"},
    };
    for (const auto &c : cases) {
        QString value = "";
        OnModal<TComboInputDialog>([&](TComboInputDialog *dlg) {
            dlg->Combo->lineEdit()->clear();
            // Key by key, as typed (keyClicks knows Latin keys only).
            for (const QChar ch : QString::fromUtf8(c.Typed))
                QTest::sendKeyEvent(QTest::Click, dlg->Combo->lineEdit(), Qt::Key_unknown, QString(ch), Qt::NoModifier);
            EXPECT_EQ(dlg->Combo->currentText(), QString::fromUtf8(c.Typed));
            QTest::keyClick(dlg->Combo->lineEdit(), Qt::Key_Return);
            EXPECT_FALSE(dlg->isVisible()) << "Enter must close the dialog";
        });
        EXPECT_TRUE(ComboInputQuery(nullptr, "c", "p", &items, value)) << c.Typed;
        EXPECT_EQ(value, QString::fromUtf8(c.Value));
    }
}

// A control character pasted into the field never reaches the name.
TEST(ComboInputDialog, ControlCharactersAreDropped)
{
    TComboInputDialog dlg(nullptr, "c", "p", nullptr, "");
    // \x01 and \x1b are removed from the name, while the ordinary space stays.
    dlg.Combo->setEditText(QString::fromUtf8("Bo\x01il\x1b er"));
    QString v;
    EXPECT_TRUE(dlg.ReadBack(v));
    EXPECT_EQ(v, "Boil er");
}
