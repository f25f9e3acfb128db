/*
 * Builds and runs a modal dialog that counts and then deletes stored records of HistoryDB: records
 * older than a date, within a date range, all but the newest N per tag, one whole tag, or the
 * whole store. A tag combo selects one tag; its first item, "all tags", stands for an empty tag
 * name. Radio buttons pick the mode, and each mode shows its own panel of inputs. Estimate checks
 * those inputs and returns the count that both the preview ("Посчитать") and the confirmation
 * question show. DeleteClick runs Estimate, asks for confirmation, runs the matching HistoryDB
 * deletion under a non-cancellable progress, and then reloads the tag list.
 */
#include "store/uDatabaseCleanupDialog.h"
#include "ui/uDialogUtils.h"
#include "model/uTextUtils.h"
#include "store/uDataLoader.h"
#include "store/uDatabase.h"
#include "ui/uDateTimeDialog.h"
#include "ui/uProgress.h"
#include "ui/uPrompt.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <exception>

namespace {

const QString kCaption = QStringLiteral("Очистка базы данных");
const QString kFirstPreview = QStringLiteral("Нажмите «Посчитать», чтобы увидеть, сколько записей будет затронуто.");
const QString kDateHint = QStringLiteral("Двойной клик — выбрать календарём.");
// Format used to write values into the date edits. Reading them back goes through
// TDataLoader::ParseDateTime, not through this pattern.
const QString kEditPattern = QStringLiteral("dd.mm.yyyy hh:nn");

}  // namespace

TDatabaseCleanupForm::TDatabaseCleanupForm(QWidget *AOwner) : QDialog(AOwner)
{
    setWindowTitle(kCaption);
    setSizeGripEnabled(true);
    const QRect area = DialogScreenArea(AOwner);
    // Caps the dialog at 40 pixels less than the screen area in each direction, so it never fills
    // the whole area.
    setMaximumSize(area.size() - QSize(40, 40));
    resize(FitToArea(QSize(480, 500), area, 40));

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto *top = new QWidget(this);
    top->setFixedHeight(40);
    auto *topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(10, 0, 8, 0);
    InfoLabel = new QLabel(top);
    InfoLabel->setFixedWidth(340);
    RefreshButton = new QPushButton(QStringLiteral("Обновить"), top);
    RefreshButton->setFixedWidth(90);
    topRow->addWidget(InfoLabel);
    topRow->addStretch(1);
    topRow->addWidget(RefreshButton);
    root->addWidget(top);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget;
    // The body has a fixed size and absolute geometries, so the scroll area shows scroll bars when
    // the dialog is smaller than 476x380.
    body->setFixedSize(476, 380);
    auto *tagLabel = new QLabel(QStringLiteral("Тег:"), body);
    tagLabel->setGeometry(10, 10, 40, 24);
    TagCombo = new QComboBox(body);
    TagCombo->setGeometry(48, 8, 410, 26);

    auto *group = new QGroupBox(QStringLiteral("Действие"), body);
    group->setGeometry(10, 42, 456, 130);
    auto *groupRows = new QVBoxLayout(group);
    ModeGroup = new QButtonGroup(this);
    const QString choices[] = {
        QStringLiteral("Удалить записи старше даты"),
        QStringLiteral("Удалить записи в диапазоне дат"),
        QStringLiteral("Оставить только последние N записей"),
        QStringLiteral("Удалить тег целиком (данные и регистрацию)"),
        QStringLiteral("Очистить всю базу (ВСЕ записи ВСЕХ тегов)"),
    };
    for (int i = 0; i < 5; ++i) {
        auto *b = new QRadioButton(choices[i], group);
        groupRows->addWidget(b);
        // Each button's id is its position in choices, which follows the order of TCleanupMode.
        // That lets Mode() cast the checked id straight to the enum.
        ModeGroup->addButton(b, i);
    }
    // Checked before the idToggled connection below, so this initial choice does not reach the
    // handler; UpdateModePanel is called directly later instead.
    ModeGroup->button(cmOlderThan)->setChecked(true);

    auto *panel = new QWidget(body);
    panel->setGeometry(10, 178, 456, 108);
    // All five panels share the same rectangle and are stacked on top of each other.
    // UpdateModePanel leaves only the current mode's panel visible. The cmDeleteTag panel holds no
    // controls.
    for (auto &p : ModePanels) {
        p = new QWidget(panel);
        p->setGeometry(0, 0, 456, 108);
    }
    auto dateEdit = [this](QWidget *AParent, int AX, int AY, TDateTime AValue) {
        auto *e = new QLineEdit(FormatDateTime(kEditPattern, AValue), AParent);
        e->setGeometry(AX, AY, 200, 26);
        e->setToolTip(kDateHint);
        // Routes each date edit's events through this dialog's eventFilter, which turns a
        // double-click into the calendar picker.
        e->installEventFilter(this);
        return e;
    };
    const TDateTime now = NowDateTime();
    (new QLabel(QStringLiteral("Дата (записи ДО неё будут удалены), дд.мм.гггг чч:мм:"), ModePanels[cmOlderThan]))
        ->setGeometry(0, 4, 456, 20);
    OlderEdit = dateEdit(ModePanels[cmOlderThan], 0, 26, now);
    (new QLabel(QStringLiteral("С (дд.мм.гггг чч:мм):"), ModePanels[cmDateRange]))->setGeometry(0, 4, 210, 20);
    FromEdit = dateEdit(ModePanels[cmDateRange], 0, 26, now - 1);
    (new QLabel(QStringLiteral("По (дд.мм.гггг чч:мм):"), ModePanels[cmDateRange]))->setGeometry(220, 4, 210, 20);
    ToEdit = dateEdit(ModePanels[cmDateRange], 220, 26, now);
    (new QLabel(QStringLiteral("Сколько последних записей оставить:"), ModePanels[cmKeepLastN]))
        ->setGeometry(0, 4, 456, 20);
    KeepEdit = new QLineEdit(QStringLiteral("1000"), ModePanels[cmKeepLastN]);
    KeepEdit->setGeometry(0, 26, 120, 26);
    WipeCheck = new QCheckBox(QStringLiteral("Я понимаю, что будут безвозвратно удалены\nВСЕ записи ВСЕХ тегов"),
                              ModePanels[cmWipeAll]);
    WipeCheck->setGeometry(0, 4, 456, 44);

    PreviewLabel = new QLabel(kFirstPreview, body);
    PreviewLabel->setGeometry(10, 292, 456, 40);
    PreviewLabel->setWordWrap(true);
    EstimateButton = new QPushButton(QStringLiteral("Посчитать"), body);
    EstimateButton->setGeometry(10, 340, 110, 28);
    DeleteButton = new QPushButton(QStringLiteral("Выполнить удаление"), body);
    DeleteButton->setGeometry(128, 340, 160, 28);
    scroll->setWidget(body);
    root->addWidget(scroll, 1);

    auto *bottom = new QWidget(this);
    bottom->setFixedHeight(44);
    auto *bottomRow = new QHBoxLayout(bottom);
    bottomRow->setContentsMargins(8, 0, 8, 0);
    CloseButton = new QPushButton(QStringLiteral("Закрыть"), bottom);
    CloseButton->setFixedWidth(84);
    bottomRow->addStretch(1);
    bottomRow->addWidget(CloseButton);
    root->addWidget(bottom);

    // Runs before the connections below, so filling the combo here cannot trigger ResetPreview.
    RefreshTags();
    UpdateModePanel();

    connect(RefreshButton, &QPushButton::clicked, this, &TDatabaseCleanupForm::RefreshClick);
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(TagCombo, &QComboBox::currentIndexChanged, this, &TDatabaseCleanupForm::ResetPreview);
    // idToggled fires twice per switch, once for the button being unchecked and once for the one
    // being checked. The AChecked guard makes the handler run only once.
    connect(ModeGroup, &QButtonGroup::idToggled, this, [this](int, bool AChecked) {
        if (!AChecked) return;
        ResetPreview();
        UpdateModePanel();
    });
    connect(EstimateButton, &QPushButton::clicked, this, &TDatabaseCleanupForm::EstimateClick);
    connect(DeleteButton, &QPushButton::clicked, this, &TDatabaseCleanupForm::DeleteClick);
}

TCleanupMode TDatabaseCleanupForm::Mode() const
{
    // checkedId is -1 when no button is checked. That value and any id outside the enum fall back
    // to cmOlderThan.
    const int id = ModeGroup->checkedId();
    return id >= cmOlderThan && id <= cmWipeAll ? static_cast<TCleanupMode>(id) : cmOlderThan;
}

void TDatabaseCleanupForm::RefreshTags()
{
    // Index 0 is "all tags", so only a specific tag is remembered. After the reload it is selected
    // again if its exact name is still stored; otherwise the combo falls back to index 0.
    const QString remembered = TagCombo->currentIndex() > 0 ? TagCombo->currentText() : QString();
    // Keeps the clear and refill from emitting currentIndexChanged, so ResetPreview does not run.
    // This is why the "done, removed N" text set in DeleteClick survives the RefreshTags call that
    // follows it.
    QSignalBlocker block(TagCombo);
    TagCombo->clear();
    TagCombo->addItem(QStringLiteral("Все теги"));
    InfoLabel->setText(QStringLiteral("База данных не открыта."));
    // If the store throws, the combo keeps only "all tags" and the info label keeps its "not open"
    // text. The message is shown, and the remembered tag is still looked for afterwards.
    try {
        if (HistoryDB->Opened()) {
            TDBTagInfoArray infos;
            HistoryDB->GetTagInfos(infos);
            for (const TDBTagInfo &info : infos) TagCombo->addItem(info.TagName);
            InfoLabel->setText(QStringLiteral("Файл: %1   |   записей: %2")
                                   .arg(QFileInfo(HistoryDB->DbFileName()).fileName())
                                   .arg(HistoryDB->CountAll()));
        }
    } catch (const std::exception &E) {
        ShowMessage(this, kCaption, QString::fromUtf8(E.what()), QMessageBox::Critical);
    }
    // Names are matched exactly: two stored spellings are two tags.
    int index = 0;
    if (!remembered.isEmpty())
        for (int i = 1; i < TagCombo->count(); ++i)
            if (TagCombo->itemText(i) == remembered) {
                index = i;
                break;
            }
    TagCombo->setCurrentIndex(index);
}

void TDatabaseCleanupForm::UpdateModePanel()
{
    const TCleanupMode m = Mode();
    for (int i = 0; i < 5; ++i) ModePanels[i]->setVisible(i == m);
}

QString TDatabaseCleanupForm::SelectedTag() const
{
    return TagCombo->currentIndex() > 0 ? TagCombo->currentText() : QString();
}

bool TDatabaseCleanupForm::ParseDateText(const QString &AText, TDateTime &AResult)
{
    const TDateTime v = TDataLoader::ParseDateTime(TrimCtl(AText));
    // A result of 0 counts as a parse failure, so any text that parses to a zero date is rejected
    // as badly formatted.
    if (v == 0) return false;
    AResult = v;
    return true;
}

// Returns the number of records the current mode and tag would affect. On a closed store or bad
// input it returns -1 and puts the reason in AError. Exceptions from HistoryDB are not caught here
// but by EstimateClick and DeleteClick.
qint64 TDatabaseCleanupForm::Estimate(QString &AError)
{
    AError.clear();
    auto fail = [&](const QString &AText) {
        AError = AText;
        return qint64(-1);
    };
    if (!HistoryDB->Opened()) return fail(QStringLiteral("База данных не открыта."));
    const QString tag = SelectedTag();
    switch (Mode()) {
    case cmOlderThan: {
        TDateTime d;
        if (!ParseDateText(OlderEdit->text(), d)) return fail(QStringLiteral("Неверный формат даты."));
        return tag.isEmpty() ? HistoryDB->CountAllOlderThan(d) : HistoryDB->CountTagOlderThan(tag, d);
    }
    case cmDateRange: {
        TDateTime from, to;
        if (!ParseDateText(FromEdit->text(), from) || !ParseDateText(ToEdit->text(), to))
            return fail(QStringLiteral("Неверный формат даты."));
        // Equal bounds pass this check; only a "to" strictly before "from" is rejected.
        if (to < from) return fail(QStringLiteral("«По» должно быть не раньше «С»."));
        return tag.isEmpty() ? HistoryDB->CountAllRange(from, to) : HistoryDB->CountTagRange(tag, from, to);
    }
    case cmKeepLastN: {
        int n;
        if (!TryStrToInt(TrimCtl(KeepEdit->text()), n) || n < 0)
            return fail(QStringLiteral("Введите неотрицательное целое число."));
        // For all tags the deletion works tag by tag, so this returns the total record count
        // rather than the number to remove. EstimateClick words that case differently.
        if (tag.isEmpty()) return HistoryDB->CountAll();
        // Example: a tag with 1500 records and N = 1000 gives 500; with N = 2000 it gives max(0,
        // -500) = 0.
        return std::max<qint64>(0, HistoryDB->CountTag(tag) - n);
    }
    case cmDeleteTag:
        if (tag.isEmpty())
            return fail(QStringLiteral("Выберите конкретный тег — «Все теги» для этого действия не подходит."));
        return HistoryDB->CountTag(tag);
    case cmWipeAll:
        return HistoryDB->CountAll();
    }
    // Reached only for a value outside the enum, which Mode() never returns.
    return 0;
}

void TDatabaseCleanupForm::ResetPreview() { PreviewLabel->setText(kFirstPreview); }

void TDatabaseCleanupForm::RefreshClick()
{
    RefreshTags();
    ResetPreview();
}

void TDatabaseCleanupForm::EstimateClick()
{
    try {
        QString err;
        const qint64 n = Estimate(err);
        if (!err.isEmpty())
            PreviewLabel->setText(QStringLiteral("Ошибка: ") + err);
        else if (Mode() == cmKeepLastN && SelectedTag().isEmpty())
            PreviewLabel->setText(QStringLiteral("Сейчас в базе %1 записей по всем тегам. Точное число удалённых записей "
                                                 "будет показано после выполнения (операция применяется к каждому "
                                                 "тегу отдельно).").arg(n));
        else
            PreviewLabel->setText(QStringLiteral("Будет затронуто примерно записей: %1").arg(n));
    } catch (const std::exception &E) {
        ShowMessage(this, kCaption, QString::fromUtf8(E.what()), QMessageBox::Critical);
    }
}

void TDatabaseCleanupForm::DeleteClick()
{
    // Mode and tag are read once, so the question and the deletion below use the same choice.
    const TCleanupMode mode = Mode();
    const QString tag = SelectedTag();
    qint64 estimate;
    try {
        QString err;
        // Estimate both validates every input the chosen mode needs and supplies the counts the
        // question quotes. This is why the parses below can ignore their results.
        estimate = Estimate(err);
        if (!err.isEmpty()) {
            ShowMessage(this, kCaption, err, QMessageBox::Warning);
            return;
        }
    } catch (const std::exception &E) {
        ShowMessage(this, kCaption, QString::fromUtf8(E.what()), QMessageBox::Critical);
        return;
    }
    // The confirmation box matters only for wiping everything; it is checked after the inputs are
    // validated.
    if (mode == cmWipeAll && !WipeCheck->isChecked()) {
        ShowMessage(this, kCaption, QStringLiteral("Отметьте флажок подтверждения — это действие необратимо."),
                    QMessageBox::Warning);
        return;
    }
    // For tag "T1" this yields ` тега "T1"`, which is inserted after "записи" in the questions
    // below.
    const QString tagPart = QStringLiteral(" тега \"%1\"").arg(tag);
    QString question;
    switch (mode) {
    case cmOlderThan:
        question = QStringLiteral("Удалить записи%1 старше %2?")
                       .arg(tag.isEmpty() ? QStringLiteral(" по всем тегам") : tagPart, OlderEdit->text());
        break;
    case cmDateRange:
        question = QStringLiteral("Удалить записи%1 за период %2 — %3?")
                       .arg(tag.isEmpty() ? QStringLiteral(" по всем тегам") : tagPart, FromEdit->text(), ToEdit->text());
        break;
    case cmKeepLastN:
        question = QStringLiteral("Оставить только последние %1 записей%2? Остальное будет удалено.")
                       .arg(TrimCtl(KeepEdit->text()), tag.isEmpty() ? QStringLiteral(" по каждому тегу") : tagPart);
        break;
    case cmDeleteTag:
        question = QStringLiteral("Полностью удалить тег \"%1\" и все его данные (%2 записей)?").arg(tag).arg(estimate);
        break;
    case cmWipeAll:
        question = QStringLiteral("Полностью очистить базу — удалить ВСЕ %1 записей ВСЕХ тегов?").arg(estimate);
        break;
    }
    // Any answer other than Yes leaves the store untouched.
    if (AskWarningQuestion(this, QStringLiteral("Movrix"), question) != QMessageBox::Yes) return;

    qint64 removed = 0;
    try {
        // No Cancel: a deletion stopped half way would leave the tags cleaned unevenly.
        TProgress progress(this, kCaption, false);
        progress.Step(0, QStringLiteral("Удаление записей…"));
        // The store turns between the batches of a deletion.
        const auto unhook = HistoryDB->HookReads([&progress] { return progress.Tick(); });
        // What the deletions themselves removed, not a count before and after: polls may store
        // rows between two of them.
        TDateTime d1 = 0, d2 = 0;
        int n = 0;
        switch (mode) {
        case cmOlderThan:
            ParseDateText(OlderEdit->text(), d1);
            removed = tag.isEmpty() ? HistoryDB->DeleteAllOlderThan(d1) : HistoryDB->DeleteOlderThan(tag, d1);
            break;
        case cmDateRange:
            ParseDateText(FromEdit->text(), d1);
            ParseDateText(ToEdit->text(), d2);
            removed = tag.isEmpty() ? HistoryDB->DeleteAllRange(d1, d2) : HistoryDB->DeleteRange(tag, d1, d2);
            break;
        case cmKeepLastN:
            TryStrToInt(TrimCtl(KeepEdit->text()), n);
            if (tag.isEmpty()) {
                // Tag by tag, as the store does it, with a turn of the event loop between two.
                TDBTagInfoArray infos;
                HistoryDB->GetTagInfos(infos);
                // The bar runs over the tags, not over records. Step i is shown before tag i is
                // trimmed, so the last tag shows as "N of N" while it is being processed.
                progress.SetMaximum(infos.size());
                for (int i = 0; i < infos.size(); ++i) {
                    progress.Step(i, QStringLiteral("Тег %1 из %2: %3").arg(i + 1).arg(infos.size()).arg(infos[i].TagName));
                    removed += HistoryDB->KeepLastN(infos[i].TagName, n);
                }
            } else {
                // n is the value Estimate already checked to be a non-negative integer.
                removed = HistoryDB->KeepLastN(tag, n);
            }
            break;
        case cmDeleteTag:
            removed = HistoryDB->DeleteTag(tag);
            break;
        case cmWipeAll:
            removed = HistoryDB->WipeAll();
            break;
        }
    } catch (const std::exception &E) {
        ShowMessage(this, kCaption, QStringLiteral("Ошибка при удалении: ") + QString::fromUtf8(E.what()), QMessageBox::Critical);
        // What the statements before the failure removed stays removed: the count shows it.
        RefreshTags();
        return;
    }
    // The count comes from the deletion calls themselves. The preview text stays, because
    // RefreshTags blocks the combo's signals.
    PreviewLabel->setText(QStringLiteral("Готово. Удалено записей: %1.").arg(removed));
    // Unchecked so that another wipe needs a fresh confirmation.
    WipeCheck->setChecked(false);
    // Reloads the tags. A tag that no longer exists (after cmDeleteTag, for instance) falls back
    // to "all tags", and that change does not reset the preview.
    RefreshTags();
}

void TDatabaseCleanupForm::DateEditDblClick(QLineEdit *AEdit)
{
    TDateTime v;
    // Text that does not parse opens the calendar at the current time instead.
    if (!ParseDateText(AEdit->text(), v)) v = NowDateTime();
    // Only an accepted choice rewrites the edit, in kEditPattern format.
    if (SelectDateTime(this, QStringLiteral("Выбор даты и времени"), v))
        AEdit->setText(FormatDateTime(kEditPattern, v));
}

bool TDatabaseCleanupForm::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    if (AEvent->type() == QEvent::MouseButtonDblClick
        && (AWatched == OlderEdit || AWatched == FromEdit || AWatched == ToEdit)) {
        DateEditDblClick(static_cast<QLineEdit *>(AWatched));
        // Returning true consumes the double-click, so the line edit never handles it itself.
        return true;
    }
    return QDialog::eventFilter(AWatched, AEvent);
}

void ShowCleanupDialog(QWidget *AOwner)
{
    // The form lives on the stack and exec blocks until it is closed; any store changes have
    // already been made by then.
    TDatabaseCleanupForm form(AOwner);
    form.exec();
}
