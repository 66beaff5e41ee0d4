/*
 * Asks how long added still images are to be shown and builds the playlist draft for such an
 * image. The dialog hands its choices out through settings(), with the time in milliseconds, which
 * is the unit makeStillImageDraft takes. Texts are set in one place, retranslateUi, on
 * construction and again on each language change; the button texts need an event filter besides.
 * The two free functions do not depend on the dialog and check the path and numbers themselves.
 */
#include "playlistpanel/imageadddialog.h"

#include "playlist/sourcekinds.h"
#include "runtime/ui/windowfit.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelmar {

ImageAddDialog::ImageAddDialog(QWidget* parent)
    : QDialog(parent),
      m_descriptionLabel(new QLabel(this)),
      m_settingsGroup(new QGroupBox(this)),
      m_durationLabel(new QLabel(m_settingsGroup)),
      m_durationSpinBox(new QDoubleSpinBox(m_settingsGroup)),
      m_rememberCheckBox(new QCheckBox(this)),
      m_buttonBox(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
{
    m_descriptionLabel->setObjectName(QStringLiteral("imageAddDescription"));
    m_settingsGroup->setObjectName(QStringLiteral("imageSettingsGroup"));
    m_durationSpinBox->setObjectName(QStringLiteral("imageDisplayDuration"));
    m_rememberCheckBox->setObjectName(QStringLiteral("imageRememberForSession"));

    setObjectName(QStringLiteral("imageAddDialog"));
    setModal(true);
    setMinimumWidth(scaledPixels(540));
    m_descriptionLabel->setWordWrap(true);

    // The limits give 100 to 600000 ms in settings(), well above the 1 ms minimum of
    // makeStillImageDraft.
    m_durationSpinBox->setRange(0.1, 600.0);
    m_durationSpinBox->setDecimals(1);
    m_durationSpinBox->setSingleStep(0.5);
    m_durationSpinBox->setValue(5.0);
    m_durationSpinBox->setSuffix(QStringLiteral(" s"));

    m_durationLabel->setBuddy(m_durationSpinBox);
    auto* form = new QFormLayout(m_settingsGroup);
    form->addRow(m_durationLabel, m_durationSpinBox);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_descriptionLabel);
    layout->addWidget(m_settingsGroup);
    layout->addWidget(m_rememberCheckBox);
    layout->addWidget(m_buttonBox);
    m_rememberCheckBox->setChecked(false);

    // The button box gives its standard buttons Qt's own texts on a language change, after this
    // dialog's change event; the filter sets ours once the box has done so.
    m_buttonBox->installEventFilter(this);
    connect(m_buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Fills in the texts, as the widgets were created without any.
    retranslateUi();
    growToContentsWhenShown(this);

    QPushButton* ok = m_buttonBox->button(QDialogButtonBox::Ok);
    QPushButton* cancel = m_buttonBox->button(QDialogButtonBox::Cancel);
    // button() returns null for a button the box does not have, hence the tests here and in
    // retranslateButtons().
    if (ok) {
        ok->setDefault(true);
        ok->setAutoDefault(true);
    }
    if (ok && cancel) {
        // Each call starts from the widget the last one ended on, which gives the chain duration,
        // check box, OK, Cancel.
        setTabOrder(m_durationSpinBox, m_rememberCheckBox);
        setTabOrder(m_rememberCheckBox, ok);
        setTabOrder(ok, cancel);
    }
}

ImageAddDialog::~ImageAddDialog() = default;

ImageAddDialog::Settings ImageAddDialog::settings() const
{
    // Tenths of a second have no exact binary form, so the product is rounded before the cast,
    // which would otherwise cut off a value just below the whole number. 5.0 s gives 5000.
    return {qint64(roundHalfAway(m_durationSpinBox->value() * 1000.0)), m_rememberCheckBox->isChecked()};
}

void ImageAddDialog::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
}

bool ImageAddDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_buttonBox && event->type() == QEvent::LanguageChange) {
        // event() is protected in the button box but public in QObject, so the call goes through
        // the base type and still reaches the box's own override. A direct call does not pass
        // through event filters, so this does not re-enter the filter.
        static_cast<QObject*>(m_buttonBox)->event(event);
        retranslateButtons();
        // The box has already handled the event. Returning false would deliver it a second time
        // and put Qt's texts back over ours.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void ImageAddDialog::retranslateButtons()
{
    if (QPushButton* ok = m_buttonBox->button(QDialogButtonBox::Ok))
        ok->setText(trId("common.add"));
    if (QPushButton* cancel = m_buttonBox->button(QDialogButtonBox::Cancel))
        cancel->setText(trId("common.cancel"));
}

void ImageAddDialog::retranslateUi()
{
    setWindowTitle(trId("image.add.title"));
    m_descriptionLabel->setText(trId("image.add.description"));
    m_settingsGroup->setTitle(trId("image.add.settings"));
    m_durationLabel->setText(trId("image.add.display_duration"));
    // The accessible texts are copies of the labels, so they must be set after the labels have
    // their new language.
    m_durationSpinBox->setAccessibleName(m_durationLabel->text());
    m_durationSpinBox->setAccessibleDescription(m_descriptionLabel->text());
    m_rememberCheckBox->setText(trId("image.add.remember_session"));
    retranslateButtons();
}

bool isSupportedImageFile(const QString& path)
{
    // Goes by the last extension alone, in any letter case: "a.b.PNG" passes. The file need not
    // exist and its content is not read.
    const QString suffix = QFileInfo(path).suffix();
    for (const char* supported : {"png", "jpg", "jpeg"}) {
        if (suffix.compare(QLatin1String(supported), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

std::optional<PlaylistItemDraft> makeStillImageDraft(const QString& path, qint64 displayDurationMs,
                                                     int playlistNumber)
{
    const QFileInfo info(path);
    // A missing file, a directory, another extension, a time below 1 ms or a playlist number below
    // 1 gives no draft.
    if (!isSupportedImageFile(path) || !info.exists() || !info.isFile() || displayDurationMs < 1
        || playlistNumber < 1)
        return std::nullopt;
    PlaylistItemDraft draft;
    draft.filePath = path;
    // The Still row sets source type File, media StillImage and mode None, so sourceKind() finds
    // the same row again for this draft.
    applySourceKind(draft, SourceKind::Still);
    draft.color = PlaylistItemColor::Default;
    draft.separatorBelow = false;
    PlaylistItemSettings& settings = draft.settings;
    settings.inPointMs = 0;
    // With the in point at 0, the out point is the display time itself: 5000 shows the image for 5
    // s. The check for at least 1 ms above keeps it after the in point, as isValidItemSettings
    // demands.
    settings.outPointMs = displayDurationMs;
    settings.startMode = PlaylistStartMode::Pause;
    settings.endMode = PlaylistEndMode::Pause;
    // The fades are off but keep a length of 1000 ms, because the item rules check the length of
    // disabled fades too.
    settings.fadeIn = {false, 1000};
    settings.fadeOut = {false, 1000};
    settings.endCrossfade = {false, 1000};
    settings.gotoTargetItemId = 0;
    settings.repeatCount = 0;
    settings.repeatEndMode = PlaylistRepeatEndMode::Pause;
    draft.playlistNumber = playlistNumber;
    return draft;
}

} // namespace kelmar
