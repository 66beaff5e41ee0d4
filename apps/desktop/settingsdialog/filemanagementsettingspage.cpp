/*
 * Lets the user choose two output folders and keeps them in the settings file. One integer kind
 * ties everything together: it indexes the rows, the object names and the label ids, and it
 * selects the settings key. Loading fills the fields from the file, and finishing an edit or
 * picking a folder runs the same save step, which checks the path, writes it and then shows the
 * stored form. An empty value is valid and leaves the default folder visible as the placeholder.
 */
#include "settingsdialog/filemanagementsettingspage.h"

#include "documents/generatedmedia.h"
#include "runtime/settingskeys.h"
#include "runtime/ui/filedialogs.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "settingsdialog/settingspagekit.h"

#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace kelmar {

QString settingsDirectoryKey(int kind)
{
    return QLatin1String(kind == 0 ? SettingsKey::StillCaptureDirectory : SettingsKey::DocumentConversionDirectory);
}

QString defaultStillCaptureDirectory()
{
    // An empty base is passed on as empty, because QDir with an empty path means the working
    // directory and would turn the result into a folder relative to it.
    const QString conversion = defaultDocumentConversionDirectory();
    return conversion.isEmpty() ? QString() : QDir(conversion).filePath(QStringLiteral("StillCapture"));
}

namespace {
// Both arrays are indexed by kind and must keep the order of rows: 0 is still captures, 1 is
// document conversion.
constexpr const char* kEditNames[] = {"stillCaptureDirectory", "documentConversionDirectory"};
constexpr const char* kLabelIds[] = {"settings.files.still", "settings.files.documents"};
} // namespace

FileManagementSettingsPage::FileManagementSettingsPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("fileManagementSettingsPage"));
    setSettingsRole(this, "page");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(scaledPixels(8));

    titleLabel = new QLabel(this);
    setSettingsRole(titleLabel, "pageTitle");
    layout->addWidget(titleLabel);
    descriptionLabel = new QLabel(this);
    descriptionLabel->setWordWrap(true);
    setSettingsRole(descriptionLabel, "description");
    layout->addWidget(descriptionLabel);

    for (int kind = 0; kind < int(rows.size()); ++kind) {
        DirectoryRow& row = rows[kind];
        row.label = new QLabel(this);
        row.label->setWordWrap(true);
        row.edit = new QLineEdit(this);
        row.edit->setObjectName(QLatin1String(kEditNames[kind]));
        row.label->setBuddy(row.edit);
        row.browseButton = new QPushButton(this);
        layout->addWidget(row.label);
        auto* line = new QHBoxLayout;
        line->addWidget(row.edit, 1);
        line->addWidget(row.browseButton);
        layout->addLayout(line);
        layout->addSpacing(scaledPixels(12));
        // The lambdas copy kind, since the loop variable is gone by the time a signal arrives.
        connect(row.edit, &QLineEdit::editingFinished, this, [this, kind] { save(kind); });
        connect(row.browseButton, &QPushButton::clicked, this, [this, kind] { browse(kind); });
    }

    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("fileManagementStatus"));
    statusLabel->setWordWrap(true);
    setSettingsRole(statusLabel, "status");
    layout->addWidget(statusLabel);
    layout->addStretch();

    load();
    retranslate();
}

FileManagementSettingsPage::~FileManagementSettingsPage() = default;

void FileManagementSettingsPage::load()
{
    const std::unique_ptr<QSettings> settings = openSettingsFile();
    // setText does not emit editingFinished, so filling the fields here never writes back to the
    // file.
    for (int kind = 0; kind < int(rows.size()); ++kind)
        rows[kind].edit->setText(QDir::toNativeSeparators(settings->value(settingsDirectoryKey(kind)).toString()));
    rows[0].edit->setPlaceholderText(QDir::toNativeSeparators(defaultStillCaptureDirectory()));
    rows[1].edit->setPlaceholderText(QDir::toNativeSeparators(defaultDocumentConversionDirectory()));
}

void FileManagementSettingsPage::retranslate()
{
    titleLabel->setText(trId("settings.files.title"));
    descriptionLabel->setText(trId("settings.files.description"));
    for (int kind = 0; kind < int(rows.size()); ++kind) {
        DirectoryRow& row = rows[kind];
        row.label->setText(trId(kLabelIds[kind]));
        row.edit->setAccessibleName(row.label->text());
        row.browseButton->setText(trId("settings.files.browse"));
        // Both buttons carry the same text, so the row label is put in front to tell them apart
        // for a screen reader.
        row.browseButton->setAccessibleName(row.label->text() + QStringLiteral(" \u2014 ") + row.browseButton->text());
    }
    // The status holds finished text without its id, so it is blanked rather than left in the
    // previous language.
    setSettingsStatus(statusLabel, QString(), false);
}

void FileManagementSettingsPage::save(int kind)
{
    DirectoryRow& row = rows[kind];
    QString path = QDir::fromNativeSeparators(row.edit->text().trimmed());
    // Empty passes because it selects the default folder. A rejected path stays in the field for
    // correction, and the stored value is untouched.
    if (!path.isEmpty() && (QDir::isRelativePath(path) || path.contains(QChar(0)))) {
        setSettingsStatus(statusLabel, trId("settings.files.absolute_path"), true);
        return;
    }
    // Resolves redundant parts before storing: "/media//stills/../out/" becomes "/media/out".
    if (!path.isEmpty())
        path = QDir::cleanPath(path);

    const std::unique_ptr<QSettings> settings = openSettingsFile();
    const QString key = settingsDirectoryKey(kind);
    if (!writeSettingsValues(*settings, {{key, path}})) {
        setSettingsStatus(statusLabel, trId("settings.files.save_failed"), true);
        return;
    }
    // Written back so that the field shows the trimmed and cleaned path that was stored, not the
    // text as typed.
    row.edit->setText(QDir::toNativeSeparators(path));
    setSettingsStatus(statusLabel, trId("settings.files.saved"), false);
}

void FileManagementSettingsPage::browse(int kind)
{
    DirectoryRow& row = rows[kind];
    // With an empty field the dialog starts in the default folder, which the placeholder holds.
    const QString start = row.edit->text().isEmpty() ? row.edit->placeholderText() : row.edit->text();
    const QString chosen = askForFolder(this, row.label->text(), start);
    if (chosen.isEmpty())
        return;
    row.edit->setText(QDir::toNativeSeparators(chosen));
    // Setting the text from code emits no editingFinished, so the choice has to be saved
    // explicitly.
    save(kind);
}

void FileManagementSettingsPage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

} // namespace kelmar
