/*
 * Lays out a dialog with a panel for icon, name and version above a footer of link buttons, and
 * opens a local document or the product page when one is clicked. The constructor makes the
 * widgets first and then calls retranslateUi, which fills in their translated texts and can be
 * called again later. Both ways of opening end in showOpenResult, which shows or hides one status
 * line in the footer.
 */
#include "services/ui/aboutwindow.h"

#include "runtime/installlayout.h"
#include "runtime/uilanguage.h"
#include "services/serviceendpoints.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace kelmar {

namespace {
constexpr char kLicenseDocument[] = "README.html";
constexpr char kNoticesDocument[] = "THIRD-PARTY-NOTICES.md";
constexpr char kCopyright[] = "Copyright \u00a9 2026 the KELMAR developers";
} // namespace

AboutWindow::AboutWindow(QWidget* parent) : QDialog(parent)
{
    // Style sheets and findChild reach the widgets by these object names, so a renamed one loses
    // its styling without a compile error.
    setObjectName(QStringLiteral("aboutWindow"));
    setAttribute(Qt::WA_StyledBackground);
    // Holds when the dialog is opened with show(); exec() would make it modal all the same.
    setModal(false);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setMinimumSize(600, 320);
    resize(700, 360);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* content = new QWidget(this);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(16, 16, 16, 18);
    auto* hero = new QWidget(content);
    hero->setObjectName(QStringLiteral("aboutHero"));
    hero->setAttribute(Qt::WA_StyledBackground);
    auto* heroLayout = new QHBoxLayout(hero);
    heroLayout->setContentsMargins(26, 20, 26, 20);
    heroLayout->setSpacing(32);
    auto* icon = new QLabel(hero);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    icon->setFixedSize(180, 180);
    icon->setAlignment(Qt::AlignCenter);
    // QIcon does not enlarge a small bitmap, so the pixmap can be under 180 pixels; the fixed
    // label size and centring keep the layout the same then, and also with no window icon.
    icon->setPixmap(QApplication::windowIcon().pixmap(QSize(180, 180), QIcon::Normal, QIcon::Off));
    heroLayout->addWidget(icon);
    auto* textColumn = new QVBoxLayout;
    textColumn->setSpacing(14);
    // This stretch and the one after the version share the spare height, which centres the two
    // texts beside the icon.
    textColumn->addStretch();
    auto* productName = new QLabel(QStringLiteral("KELMAR"), hero);
    productName->setObjectName(QStringLiteral("aboutProductName"));
    QFont nameFont = productName->font();
    nameFont.setPointSize(34);
    nameFont.setWeight(QFont::Bold);
    productName->setFont(nameFont);
    textColumn->addWidget(productName);
    m_versionLabel = new QLabel(hero);
    m_versionLabel->setObjectName(QStringLiteral("aboutVersion"));
    m_versionLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    textColumn->addWidget(m_versionLabel);
    textColumn->addStretch();
    heroLayout->addLayout(textColumn, 1);
    contentLayout->addWidget(hero);
    outer->addWidget(content, 1);

    // The footer and the link row must both exist before the first addAboutLink call, which uses
    // them through the members.
    m_footer = new QWidget(this);
    m_footer->setObjectName(QStringLiteral("aboutFooter"));
    m_footer->setAttribute(Qt::WA_StyledBackground);
    auto* footerLayout = new QVBoxLayout(m_footer);
    footerLayout->setContentsMargins(32, 13, 32, 16);
    footerLayout->setSpacing(5);
    m_linkRow = new QHBoxLayout;
    m_linkRow->setSpacing(28);
    m_linkRow->addStretch();
    m_licenseLink = addAboutLink("aboutLicenseLink");
    m_noticesLink = addAboutLink("aboutNoticesLink");
    m_websiteLink = addAboutLink("aboutWebsiteLink");
    m_linkRow->addStretch();
    footerLayout->addLayout(m_linkRow);
    auto* copyright = new QLabel(QString::fromUtf8(kCopyright), m_footer);
    copyright->setObjectName(QStringLiteral("aboutCopyright"));
    copyright->setAlignment(Qt::AlignCenter);
    footerLayout->addWidget(copyright);
    m_statusLabel = new QLabel(m_footer);
    m_statusLabel->setObjectName(QStringLiteral("aboutStatus"));
    m_statusLabel->setAlignment(Qt::AlignCenter);
    m_statusLabel->setWordWrap(true);
    // A hidden widget takes no room in a layout, so the footer gets taller when a failure is first
    // shown.
    m_statusLabel->hide();
    footerLayout->addWidget(m_statusLabel);
    outer->addWidget(m_footer);

    connect(m_licenseLink, &QPushButton::clicked, this, [this] { openDocument(QLatin1String(kLicenseDocument)); });
    connect(m_noticesLink, &QPushButton::clicked, this, [this] { openDocument(QLatin1String(kNoticesDocument)); });
    connect(m_websiteLink, &QPushButton::clicked, this, &AboutWindow::openWebsite);
    retranslateUi();
}

AboutWindow::~AboutWindow() = default;

QPushButton* AboutWindow::addAboutLink(const char* objectName)
{
    auto* button = new QPushButton(m_footer);
    button->setObjectName(QLatin1String(objectName));
    // A dynamic property lets one style rule, such as [aboutLink="true"], match all the links
    // whatever their object names.
    button->setProperty("aboutLink", true);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(36);
    m_linkRow->addWidget(button);
    return button;
}

void AboutWindow::retranslateUi()
{
    // Shares its text with the help menu entry, so a change to that text also renames the window.
    setWindowTitle(trId("menu.help.about"));
    m_versionLabel->setText(fillPlaceholders(trId("about.version"), {QCoreApplication::applicationVersion()}));
    m_licenseLink->setText(trId("about.license"));
    m_noticesLink->setText(trId("about.notices"));
    m_websiteLink->setText(trId("about.website"));
}

void AboutWindow::openDocument(const QString& fileName)
{
    const QString path = kelmar::licenseDocument(fileName);
    // A missing file counts as a failure without the desktop being asked. fromLocalFile adds the
    // file scheme that openUrl needs to see a path as a local document.
    const bool opened = QFileInfo::exists(path) && QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    showOpenResult(opened, path);
}

void AboutWindow::openWebsite()
{
    const QUrl url = makerWebUrl(kProductPagePath);
    // True means that the desktop took the request, not that the page loaded; a network error
    // shows up in the browser, not here.
    showOpenResult(QDesktopServices::openUrl(url), url.toString());
}

void AboutWindow::showOpenResult(bool opened, const QString& target)
{
    // A success also clears the message left by an earlier failure.
    if (opened) {
        m_statusLabel->hide();
        return;
    }
    m_statusLabel->setText(fillPlaceholders(trId("about.open_failed"), {target}));
    m_statusLabel->show();
}

} // namespace kelmar
