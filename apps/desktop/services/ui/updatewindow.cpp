/*
 * Shows the outcome of an update check in a window of its own, with release notes and a download
 * button when there is a new version. setStatus stores the status and the optional release, and
 * retranslate derives the texts and the visible parts from them and the current language. Calling
 * retranslate alone therefore switches the language and keeps the result.
 */
#include "services/ui/updatewindow.h"

#include "runtime/ui/windowfit.h"
#include "runtime/uilanguage.h"
#include "services/serviceendpoints.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelmar {

namespace {
// Both tables below fill these fields by position, so a new field needs its text at the same place
// in each; two swapped texts would still compile.
struct WindowTexts {
    const char* title;
    const char* close;
    const char* download;
    const char* availableHeading;
    const char* availableDetail;
    const char* failedHeading;
    const char* upToDateHeading;
    const char* currentVersion;
    const char* failedHint;
};

const WindowTexts kEnglish{
    "KELMAR Updates", "Close", "Open Download Page", "A new version is available",
    "Current: %1   New: %2   Published: %3", "Could not check for updates", "You are up to date",
    "Current version: %1", "Check your network connection and try again later."};

const WindowTexts kJapanese{
    "KELMAR の更新", "閉じる", "ダウンロードページを開く", "新しいバージョンを利用できます",
    "現在: %1   新版: %2   公開日: %3", "更新を確認できませんでした", "最新のバージョンです",
    "現在のバージョン: %1", "ネットワーク接続を確認して、後でもう一度お試しください。"};
} // namespace

// Qt::Window makes this a separate window even with a parent, which still owns it.
UpdateWindow::UpdateWindow(const QString& currentVersion, std::function<bool()> useJapanese, QWidget* parent)
    : QWidget(parent, Qt::Window), m_currentVersion(currentVersion), m_useJapanese(std::move(useJapanese))
{
    setObjectName(QStringLiteral("updateWindow"));
    setAttribute(Qt::WA_StyledBackground);
    setWindowModality(Qt::NonModal);
    setMinimumSize(480, 160);
    resize(620, 380);

    auto* layout = new QVBoxLayout(this);
    m_headingLabel = new QLabel(this);
    m_headingLabel->setObjectName(QStringLiteral("updateHeading"));
    m_headingLabel->setWordWrap(true);
    m_detailLabel = new QLabel(this);
    m_detailLabel->setWordWrap(true);
    m_releaseNotesEdit = new QPlainTextEdit(this);
    m_releaseNotesEdit->setObjectName(QStringLiteral("updateReleaseNotes"));
    m_releaseNotesEdit->setReadOnly(true);
    // The notes take the room the window has; the words and buttons set how tall it must be.
    m_releaseNotesEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    m_downloadButton = new QPushButton(this);
    m_downloadButton->setObjectName(QStringLiteral("updateDownloadButton"));
    m_closeButton = new QPushButton(this);
    layout->addWidget(m_headingLabel);
    layout->addWidget(m_detailLabel);
    layout->addWidget(m_releaseNotesEdit, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_downloadButton);
    buttons->addWidget(m_closeButton);
    layout->addLayout(buttons);

    connect(m_downloadButton, &QPushButton::clicked, this,
            [] { QDesktopServices::openUrl(makerWebUrl(kDownloadPagePath)); });
    // Hiding keeps the object and its last result, so the window can be shown again as it was.
    connect(m_closeButton, &QPushButton::clicked, this, &QWidget::hide);
    // Needs all the widgets above, as it writes to each label and button without a null check.
    retranslate();
    growToContentsWhenShown(this);
}

UpdateWindow::~UpdateWindow() = default;

void UpdateWindow::setStatus(UpdateCheckStatus status, const std::optional<UpdateRelease>& release)
{
    m_status = status;
    m_release = release;
    // The texts come first and growToContents last, so that it runs with the new words and the new
    // base size in place. Each new status also replaces a size the user has set.
    retranslate();
    if (status == UpdateCheckStatus::UpdateAvailable)
        resize(620, 380);
    else
        resize(500, 180);
    growToContents(this);
}

void UpdateWindow::retranslate()
{
    // The language is asked for on each call and not stored, so a change takes effect at the next
    // retranslate. Without a callback the texts are English.
    const bool japanese = m_useJapanese && m_useJapanese();
    const WindowTexts& t = japanese ? kJapanese : kEnglish;
    setWindowTitle(QString::fromUtf8(t.title));
    m_closeButton->setText(QString::fromUtf8(t.close));
    m_downloadButton->setText(QString::fromUtf8(t.download));
    m_downloadButton->setVisible(m_status == UpdateCheckStatus::UpdateAvailable);

    if (m_status == UpdateCheckStatus::UpdateAvailable && m_release) {
        m_headingLabel->setText(QString::fromUtf8(t.availableHeading));
        // One pass: a "%" inside a filled-in value stays as it is.
        m_detailLabel->setText(fillPlaceholders(QString::fromUtf8(t.availableDetail),
                                                {m_currentVersion, m_release->version, m_release->publishedAt}));
        // Each note becomes one line: "A" and "B" give "• A" above "• B". They are set as plain
        // text, so markup in a note shows as typed.
        QStringList bullets;
        for (const QString& line : japanese ? m_release->notesJa : m_release->notesEn)
            bullets.append(QStringLiteral("\u2022 ") + line);
        m_releaseNotesEdit->setPlainText(bullets.join(QLatin1Char('\n')));
        m_releaseNotesEdit->setVisible(true);
        return;
    }
    const bool failed = m_status == UpdateCheckStatus::Failed;
    m_headingLabel->setText(QString::fromUtf8(failed ? t.failedHeading : t.upToDateHeading));
    m_detailLabel->setText(fillPlaceholders(QString::fromUtf8(t.currentVersion), {m_currentVersion}));
    // The notes box doubles as the place for the hint after a failed check; its old text is
    // replaced in either case, so no notes from an earlier release remain.
    m_releaseNotesEdit->setPlainText(failed ? QString::fromUtf8(t.failedHint) : QString());
    // Hidden when there is nothing to tell, which suits the smaller window size that setStatus
    // picks.
    m_releaseNotesEdit->setVisible(m_status != UpdateCheckStatus::UpToDate);
}

} // namespace kelmar
