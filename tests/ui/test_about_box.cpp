/*
 * Checks TAboutBox: its fixed texts and pixel layout, the optional contact block, and the logo
 * that replaces a text mark. Each test points the box at a fresh temporary directory in place of
 * the executable's, so whether a logo exists and what bytes it holds are under the test's control.
 * Contact texts come through Maker, which changes only the address, phone and email fields of the
 * default maker. The last test opens the box through its entry function and closes it from a
 * zero-delay timer that runs inside the modal loop.
 */
#include "ui/uAboutBox.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// A directory standing in for the executable's, with or without the logo.
struct AboutDir {
    // The directory and everything written into it are removed when the AboutDir goes out of
    // scope.
    QTemporaryDir Dir;
    QString Path() const { return Dir.path(); }
    // Writes the bytes to assets/logoCompany.png, the path the box looks for (checked in
    // WithoutLogoTheTextMarkShowsInALoweredSquare). A failed ASSERT here returns only from this
    // helper.
    void PutLogo(const QByteArray &ABytes) const
    {
        QDir(Dir.path()).mkpath("assets");
        QFile f(Dir.filePath("assets/logoCompany.png"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(ABytes);
    }
    // Saves a 32×16 image, a 2:1 ratio, as a real PNG file. It then reads the file back and writes
    // those bytes as the logo.
    void PutPngLogo() const
    {
        QImage img(32, 16, QImage::Format_RGB32);
        img.fill(QColor(200, 30, 30));
        ASSERT_TRUE(img.save(Dir.filePath("logo.tmp.png"), "PNG"));
        QFile f(Dir.filePath("logo.tmp.png"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        PutLogo(f.readAll());
    }
};

// Starts from the default maker and replaces only the three contact strings, so every other text
// stays the product default.
TAboutMaker Maker(const QString &AAddresses, const QString &APhones, const QString &AEmail)
{
    TAboutMaker m = DefaultAboutMaker();
    m.Addresses = AAddresses;
    m.Phones = APhones;
    m.Email = AEmail;
    return m;
}

} // namespace

TEST(AboutBox, ShowsTheProductTexts)
{
    AboutDir dir;
    TAboutBox box(nullptr, dir.Path());
    EXPECT_EQ(box.windowTitle(), "О программе");
    EXPECT_EQ(box.DescriptionLabel->text(), "Система анализа и проверки корректности ПИД-регуляторов");
    EXPECT_TRUE(box.DescriptionLabel->font().italic());
    EXPECT_EQ(box.ProductLabel->text(), "Movrix");
    EXPECT_TRUE(box.ProductLabel->font().bold());
    EXPECT_EQ(box.ProductLabel->font().pixelSize(), 20);
    EXPECT_EQ(box.VersionLabel->text(), "Версия: 1.0");
    EXPECT_EQ(box.NameLabel->geometry(), QRect(96, 16, 348, 22));
    EXPECT_EQ(box.WebLabel->geometry(), QRect(96, 42, 348, 18));
    EXPECT_EQ(box.DescriptionLabel->y(), 104);
    EXPECT_EQ(box.ProductLabel->y(), 134);
    EXPECT_EQ(box.VersionLabel->y(), 166);
    EXPECT_EQ(box.SecondLine->y(), 200);
    EXPECT_EQ(box.OkButton->text(), "Ok");
    EXPECT_TRUE(box.OkButton->isDefault());
    EXPECT_EQ(box.width(), 460);
    EXPECT_EQ(box.minimumSize(), box.maximumSize());   // fixed border
    // The Ok button is centred: (460 − 90) / 2 = 185, and its top is 44 px above the window's
    // bottom.
    EXPECT_EQ(box.OkButton->geometry(), QRect((460 - 90) / 2, box.height() - 44, 90, 30));
}

TEST(AboutBox, WithoutContactsTheWindowEndsBelowTheSecondLine)
{
    AboutDir dir;
    // Strings made only of blanks or a newline count as absent. No heading is made, and the
    // content ends 20 px below the second line (y 200), so the height is 220 + 44.
    TAboutBox box(nullptr, dir.Path(), Maker("  ", "", "\n"));
    EXPECT_EQ(box.ContactHeading, nullptr);
    EXPECT_EQ(box.ContentBottom, 200 + 20);
    EXPECT_EQ(box.height(), 220 + 44);
}

TEST(AboutBox, ContactBlockShowsOnlyTheGivenPairs)
{
    AboutDir dir;
    {
        TAboutBox box(nullptr, dir.Path(), Maker("г. Пермь, ул. Ленина, 1\nг. Москва, ул. Тверская, 2",
                                                 "+7 342 000-00-00", "info@movrix.example"));
        ASSERT_NE(box.ContactHeading, nullptr);
        EXPECT_EQ(box.ContactHeading->text(), "Контактные данные:");
        EXPECT_EQ(box.ContactHeading->y(), 214);
        EXPECT_EQ(box.AddressCaption->text(), "Адрес:");
        EXPECT_EQ(box.AddressCaption->y(), 240);
        EXPECT_EQ(box.AddressLabel->geometry(), QRect(16, 258, 428, 36));
        EXPECT_EQ(box.PhoneCaption->text(), "Телефон (Головной офис):");
        EXPECT_EQ(box.PhoneCaption->y(), 298);
        EXPECT_EQ(box.PhoneLabel->text(), "+7 342 000-00-00");
        EXPECT_EQ(box.EmailCaption->text(), "Email:");
        EXPECT_EQ(box.EmailCaption->y(), 338);
        EXPECT_EQ(box.EmailLabel->text(), "info@movrix.example");
        EXPECT_EQ(box.ContentBottom, 378 + 8);
        EXPECT_EQ(box.height(), 386 + 44);
        // Two address lines fit the label's two-line height.
        EXPECT_LE(box.AddressLabel->heightForWidth(428), 36);
    }
    {
        // With only an email, its caption moves up to the address caption's y (240). The
        // surrounding spaces are trimmed from the shown value.
        TAboutBox box(nullptr, dir.Path(), Maker("", "", " mail@movrix.example "));
        ASSERT_NE(box.ContactHeading, nullptr);
        EXPECT_EQ(box.AddressCaption, nullptr);
        EXPECT_EQ(box.PhoneCaption, nullptr);
        EXPECT_EQ(box.EmailLabel->text(), "mail@movrix.example");
        EXPECT_EQ(box.EmailCaption->y(), 240);
        EXPECT_EQ(box.ContentBottom, 240 + 18 + 22 + 8);
    }
}

TEST(AboutBox, WithoutLogoTheTextMarkShowsInALoweredSquare)
{
    AboutDir dir;
    TAboutBox box(nullptr, dir.Path());
    EXPECT_EQ(box.LogoPath(), dir.Path() + "/assets/logoCompany.png");
    EXPECT_FALSE(box.LogoLoaded());
    EXPECT_FALSE(box.MarkLabel->isHidden());
    EXPECT_FALSE(box.MarkLabel->text().isEmpty());
    EXPECT_EQ(box.MarkLabel->font().pixelSize(), 22);
    // Without a logo the mark sits in a sunken 64×64 panel at (16,16).
    EXPECT_EQ(box.LogoBox->geometry(), QRect(16, 16, 64, 64));
    EXPECT_EQ(box.LogoBox->frameShape(), QFrame::Panel);
    EXPECT_EQ(box.LogoBox->frameShadow(), QFrame::Sunken);
}

TEST(AboutBox, LogoReplacesTheMarkAndTheBorder)
{
    AboutDir dir;
    dir.PutPngLogo();
    TAboutBox box(nullptr, dir.Path());
    EXPECT_TRUE(box.LogoLoaded());
    EXPECT_TRUE(box.MarkLabel->isHidden());
    EXPECT_EQ(box.LogoBox->frameShape(), QFrame::NoFrame);
    // Proportional: the 2:1 picture fills the width of the square.
    EXPECT_EQ(box.LogoImage->pixmap().size(), QSize(64, 32));
}

TEST(AboutBox, UnreadableLogoLeavesTheMark)
{
    AboutDir dir;
    // Bytes that do not form an image leave LogoLoaded false, so the mark and its sunken border
    // stay.
    dir.PutLogo("not a picture");
    TAboutBox box(nullptr, dir.Path());
    EXPECT_FALSE(box.LogoLoaded());
    EXPECT_FALSE(box.MarkLabel->isHidden());
    EXPECT_EQ(box.LogoBox->frameShape(), QFrame::Panel);
}

TEST(AboutBox, EntryFunctionClosesOnOk)
{
    // A zero-delay timer runs once the modal loop has started. Return presses the default Ok
    // button, so ShowAboutBox returns, and afterwards no modal widget is left.
    QTimer::singleShot(0, [] {
        auto *box = qobject_cast<TAboutBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        QTest::keyClick(box, Qt::Key_Return);
    });
    ShowAboutBox(nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}
