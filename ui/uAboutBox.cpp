/*
 * Builds the About dialog at fixed pixel positions: a logo box that shows a picture from the
 * application's assets folder when one loads, otherwise a grey text mark, then the maker's name
 * and web line, a description, product and version block, and an optional contacts block. A
 * running y coordinate places each row below the one before, so the dialog's height follows from
 * which contact fields are still non-empty after TrimCtl. The size is fitted to the owner's screen
 * area, the Ok button is centred at the bottom and the dialog is centred in that area.
 */
#include "ui/uAboutBox.h"
#include "model/uTextUtils.h"
#include "ui/uDialogUtils.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <algorithm>

namespace {

// Left margin and width of every full-width row and separator; 16 + 428 leaves 16 pixels on the
// right of the 460-wide dialog.
const int kLeft = 16;
const int kWidth = 428;

void SetGrey(QLabel *ALabel) { SetTextColor(ALabel, QColor(128, 128, 128)); }

// An APixelHeight of 0 or less keeps the label's current size, so callers can change only weight
// and slant.
void SetFont(QLabel *ALabel, bool ABold, bool AItalic, int APixelHeight)
{
    QFont f = ALabel->font();
    f.setBold(ABold);
    f.setItalic(AItalic);
    if (APixelHeight > 0) f.setPixelSize(APixelHeight);
    ALabel->setFont(f);
}

QFrame *MakeLine(QWidget *AParent, int AY)
{
    auto *line = new QFrame(AParent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(kLeft, AY, kWidth, 2);
    return line;
}

} // namespace

// Addresses, Phones and Email are not set here, so a box built from these values gets a contacts
// block only if they hold text.
TAboutMaker DefaultAboutMaker()
{
    TAboutMaker m;
    m.Mark = QStringLiteral("MX");
    m.Name = QStringLiteral("Movrix");
    m.Web = QStringLiteral("www.movrix.example");
    return m;
}

TAboutBox::TAboutBox(QWidget *AOwner, const QString &AAppDir, const TAboutMaker &AMaker) : QDialog(AOwner)
{
    setWindowTitle(QStringLiteral("О программе"));

    LogoBox = new QFrame(this);
    LogoBox->setGeometry(kLeft, 16, 64, 64);
    LogoBox->setFrameShape(QFrame::Panel);
    LogoBox->setFrameShadow(QFrame::Sunken);
    LogoImage = new QLabel(LogoBox);
    // Both labels fill the frame's content rect inside the sunken border and overlap; only one of
    // them stays visible.
    LogoImage->setGeometry(LogoBox->contentsRect());
    LogoImage->setAlignment(Qt::AlignCenter);
    MarkLabel = new QLabel(AMaker.Mark, LogoBox);
    MarkLabel->setGeometry(LogoBox->contentsRect());
    MarkLabel->setAlignment(Qt::AlignCenter);
    SetFont(MarkLabel, true, false, 22);
    SetGrey(MarkLabel);

    flogoPath = AAppDir + QStringLiteral("/assets") + QStringLiteral("/") + QStringLiteral("logoCompany.png");
    if (QFileInfo::exists(flogoPath)) {
        QPixmap logo;
        // A file that is there but is no picture leaves the text mark in place.
        if (logo.load(flogoPath) && !logo.isNull()) {
            // With a picture the border is dropped and the image label grows to the whole 64x64
            // box, the picture scaled to fit while keeping its proportions.
            LogoBox->setFrameShape(QFrame::NoFrame);
            LogoImage->setGeometry(LogoBox->rect());
            LogoImage->setPixmap(logo.scaled(LogoImage->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
            MarkLabel->hide();
            flogoLoaded = true;
        }
    }

    NameLabel = PlacedLabel(this, AMaker.Name, 96, 16, 348, 22);
    SetFont(NameLabel, true, false, 16);
    WebLabel = PlacedLabel(this, AMaker.Web, 96, 42, 348, 18);
    SetGrey(WebLabel);

    MakeLine(this, 92);
    // Rows start 12 pixels below the first separator at 92.
    int y = 104;
    DescriptionLabel = PlacedLabel(this, QStringLiteral("Система анализа и проверки корректности ПИД-регуляторов"),
                                 kLeft, y, kWidth, 20);
    DescriptionLabel->setWordWrap(true);
    SetFont(DescriptionLabel, false, true, 0);
    SetGrey(DescriptionLabel);
    y += 30;
    ProductLabel = PlacedLabel(this, QStringLiteral("Movrix"), kLeft, y, kWidth, 26);
    SetFont(ProductLabel, true, false, 20);
    y += 32;
    VersionLabel = PlacedLabel(this, QStringLiteral("Версия: 1.0"), kLeft, y, kWidth, 18);
    SetGrey(VersionLabel);
    y += 34;
    SecondLine = MakeLine(this, y);

    const QString addresses = TrimCtl(AMaker.Addresses);
    const QString phones = TrimCtl(AMaker.Phones);
    const QString email = TrimCtl(AMaker.Email);
    // The block appears only if some trimmed field has text. With only a phone, y runs 200, 214
    // heading, 240 caption, 258 phone row, 280, and 288 after the final 8.
    if (!addresses.isEmpty() || !phones.isEmpty() || !email.isEmpty()) {
        y += 14;
        ContactHeading = PlacedLabel(this, QStringLiteral("Контактные данные:"), kLeft, y, kWidth, 18);
        SetFont(ContactHeading, true, false, 0);
        y += 26;
        auto caption = [&](const QString &AText) {
            QLabel *c = PlacedLabel(this, AText, kLeft, y, kWidth, 18);
            SetFont(c, true, false, 0);
            y += 18;
            return c;
        };
        if (!addresses.isEmpty()) {
            AddressCaption = caption(QStringLiteral("Адрес:"));
            AddressLabel = PlacedLabel(this, addresses, kLeft, y, kWidth, 36);
            AddressLabel->setWordWrap(true);
            AddressLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            y += 40;
        }
        if (!phones.isEmpty()) {
            PhoneCaption = caption(QStringLiteral("Телефон (Головной офис):"));
            PhoneLabel = PlacedLabel(this, phones, kLeft, y, kWidth, 18);
            y += 22;
        }
        if (!email.isEmpty()) {
            EmailCaption = caption(QStringLiteral("Email:"));
            EmailLabel = PlacedLabel(this, email, kLeft, y, kWidth, 18);
            y += 22;
        }
        y += 8;
    } else {
        // Without contacts the content ends 20 pixels below the second separator: 200 + 20 = 220.
        y += 20;
    }
    ContentBottom = y;

    const QRect area = DialogScreenArea(AOwner);
    // Asks for 460 wide and ContentBottom plus 44 for the button band, e.g. 220 + 44 = 264 without
    // contacts, and lets FitToArea adjust it to the screen area.
    const QSize size = FitToArea(QSize(460, y + 44), area);
    const int w = size.width();
    const int h = size.height();

    OkButton = new QPushButton(QStringLiteral("Ok"), this);
    // Placed from the fitted size: for w = 460 the left edge is (460 - 90) / 2 = 185, and the
    // 30-pixel button ends 14 pixels above the bottom.
    OkButton->setGeometry((w - 90) / 2, h - 44, 90, 30);
    OkButton->setDefault(true);
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);

    setFixedSize(w, h);
    move(area.center() - QPoint(w / 2, h / 2));
}

void ShowAboutBox(QWidget *AOwner)
{
    // exec blocks until Ok or close; the box lives on the stack and is destroyed on return.
    TAboutBox box(AOwner, QCoreApplication::applicationDirPath());
    box.exec();
}
