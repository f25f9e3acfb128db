#pragma once
// The "О программе" window: the maker's logo or text mark, name and web address, the product
// and its version, and the maker's contact lines when there are any.
#include <QDialog>
#include <QString>

class QFrame;
class QLabel;
class QPushButton;

// The maker's texts shown in the window.
struct TAboutMaker {
    QString Mark;        // text mark shown while there is no logo
    QString Name;
    QString Web;
    QString Addresses;   // lines separated by line feeds
    QString Phones;
    QString Email;
};

// The texts this build shows.
TAboutMaker DefaultAboutMaker();

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    // AAppDir: the directory whose "assets/logoCompany.png" is the logo (the executable's).
    TAboutBox(QWidget *AOwner, const QString &AAppDir, const TAboutMaker &AMaker = DefaultAboutMaker());

    bool LogoLoaded() const { return flogoLoaded; }
    QString LogoPath() const { return flogoPath; }

    QFrame *LogoBox = nullptr;       // the 64 by 64 square
    QLabel *LogoImage = nullptr;
    QLabel *MarkLabel = nullptr;
    QLabel *NameLabel = nullptr;
    QLabel *WebLabel = nullptr;
    QLabel *DescriptionLabel = nullptr;
    QLabel *ProductLabel = nullptr;
    QLabel *VersionLabel = nullptr;
    QFrame *SecondLine = nullptr;
    QLabel *ContactHeading = nullptr;   // nullptr when there are no contact texts
    QLabel *AddressCaption = nullptr;
    QLabel *AddressLabel = nullptr;
    QLabel *PhoneCaption = nullptr;
    QLabel *PhoneLabel = nullptr;
    QLabel *EmailCaption = nullptr;
    QLabel *EmailLabel = nullptr;
    QPushButton *OkButton = nullptr;
    int ContentBottom = 0;              // running position where the button area begins

private:
    bool flogoLoaded = false;
    QString flogoPath;
};

// Shows the window modally, owned by AOwner; the logo is looked for next to the executable.
void ShowAboutBox(QWidget *AOwner);
