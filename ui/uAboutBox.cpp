#include "ui/uAboutBox.h"
#include "model/uTextUtils.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

namespace {

const int kLeft = 16;
const int kWidth = 428;

QLabel *MakeLabel(QWidget *AParent, const QString &AText, int AX, int AY, int AW, int AH)
{
    auto *l = new QLabel(AText, AParent);
    l->setGeometry(AX, AY, AW, AH);
    return l;
}

void SetGrey(QLabel *ALabel)
{
    QPalette p = ALabel->palette();
    p.setColor(QPalette::WindowText, QColor(128, 128, 128));
    ALabel->setPalette(p);
}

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
            LogoBox->setFrameShape(QFrame::NoFrame);
            LogoImage->setGeometry(LogoBox->rect());
            LogoImage->setPixmap(logo.scaled(LogoImage->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
            MarkLabel->hide();
            flogoLoaded = true;
        }
    }

    NameLabel = MakeLabel(this, AMaker.Name, 96, 16, 348, 22);
    SetFont(NameLabel, true, false, 16);
    WebLabel = MakeLabel(this, AMaker.Web, 96, 42, 348, 18);
    SetGrey(WebLabel);

    MakeLine(this, 92);
    int y = 104;
    DescriptionLabel = MakeLabel(this, QStringLiteral("Система анализа и проверки корректности ПИД-регуляторов"),
                                 kLeft, y, kWidth, 20);
    DescriptionLabel->setWordWrap(true);
    SetFont(DescriptionLabel, false, true, 0);
    SetGrey(DescriptionLabel);
    y += 30;
    ProductLabel = MakeLabel(this, QStringLiteral("Movrix"), kLeft, y, kWidth, 26);
    SetFont(ProductLabel, true, false, 20);
    y += 32;
    VersionLabel = MakeLabel(this, QStringLiteral("Версия: 1.0"), kLeft, y, kWidth, 18);
    SetGrey(VersionLabel);
    y += 34;
    SecondLine = MakeLine(this, y);

    const QString addresses = TrimCtl(AMaker.Addresses);
    const QString phones = TrimCtl(AMaker.Phones);
    const QString email = TrimCtl(AMaker.Email);
    if (!addresses.isEmpty() || !phones.isEmpty() || !email.isEmpty()) {
        y += 14;
        ContactHeading = MakeLabel(this, QStringLiteral("Контактные данные:"), kLeft, y, kWidth, 18);
        SetFont(ContactHeading, true, false, 0);
        y += 26;
        auto caption = [&](const QString &AText) {
            QLabel *c = MakeLabel(this, AText, kLeft, y, kWidth, 18);
            SetFont(c, true, false, 0);
            y += 18;
            return c;
        };
        if (!addresses.isEmpty()) {
            AddressCaption = caption(QStringLiteral("Адрес:"));
            AddressLabel = MakeLabel(this, addresses, kLeft, y, kWidth, 36);
            AddressLabel->setWordWrap(true);
            AddressLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            y += 40;
        }
        if (!phones.isEmpty()) {
            PhoneCaption = caption(QStringLiteral("Телефон (Головной офис):"));
            PhoneLabel = MakeLabel(this, phones, kLeft, y, kWidth, 18);
            y += 22;
        }
        if (!email.isEmpty()) {
            EmailCaption = caption(QStringLiteral("Email:"));
            EmailLabel = MakeLabel(this, email, kLeft, y, kWidth, 18);
            y += 22;
        }
        y += 8;
    } else {
        y += 20;
    }
    ContentBottom = y;

    QScreen *scr = AOwner ? AOwner->screen() : QGuiApplication::primaryScreen();
    const QRect area = scr ? scr->availableGeometry() : QRect(0, 0, 1024, 768);
    const int h = std::min(y + 44, area.height() - 60);
    const int w = std::min(460, area.width() - 40);

    OkButton = new QPushButton(QStringLiteral("Ok"), this);
    OkButton->setGeometry((w - 90) / 2, h - 44, 90, 30);
    OkButton->setDefault(true);
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);

    setFixedSize(w, h);
    move(area.center() - QPoint(w / 2, h / 2));
}

void ShowAboutBox(QWidget *AOwner)
{
    TAboutBox box(AOwner, QCoreApplication::applicationDirPath());
    box.exec();
}
