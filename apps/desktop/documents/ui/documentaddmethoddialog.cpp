/*
 * Builds a modal question with three exclusive methods, a timing group and a remember box, and
 * hands the answer out as plain settings. The constructor creates the widgets without their
 * translated texts; retranslateUi then fills these from keys under the caller's prefix, and
 * updateControls greys out what the chosen method does not use. Toggling a method or the dissolve
 * box runs updateControls again, a language change runs retranslateUi again. The answer is read
 * from the widgets when asked for, so no second copy has to be kept in step.
 */
#include "documents/ui/documentaddmethoddialog.h"

#include "runtime/ui/windowfit.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kelmar {

namespace {

// A radio button with its description below it.
QWidget* methodRow(QRadioButton* button, QLabel* description, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(scaledPixels(2));
    description->setWordWrap(true);
    // The indent sets the text in from the button's left edge, so it reads as part of the choice
    // above it.
    description->setIndent(scaledPixels(22));
    layout->addWidget(button);
    layout->addWidget(description);
    return row;
}

// The range and the single decimal are set before the value, because setValue clamps and rounds to
// what is in force at that moment. The lower end is 0.1, so a time of zero cannot be entered.
QDoubleSpinBox* secondsBox(QWidget* parent, double maximum, double step, double value)
{
    auto* box = new QDoubleSpinBox(parent);
    box->setRange(0.1, maximum);
    box->setDecimals(1);
    box->setSingleStep(step);
    box->setValue(value);
    box->setSuffix(QStringLiteral(" s"));
    return box;
}

} // namespace

DocumentAddMethodDialog::DocumentAddMethodDialog(const QString& textPrefix, const QString& objectPrefix,
                                                 const QString& unit, QWidget* parent)
    : QDialog(parent), m_textPrefix(textPrefix), m_objectPrefix(objectPrefix), m_unit(unit)
{
    setModal(true);
    setMinimumWidth(scaledPixels(620));
    setObjectName(objectPrefix + QStringLiteral("AddMethodDialog"));

    m_document = new QLabel(this);
    m_document->setObjectName(objectPrefix + QStringLiteral("DocumentName"));
    // A file name is outside text: never rendered as markup.
    m_document->setTextFormat(Qt::PlainText);
    m_document->setWordWrap(true);
    QFont documentFont = m_document->font();
    documentFont.setBold(true);
    m_document->setFont(documentFont);
    // Stays hidden until setDocument supplies a name, so a dialog without one shows no empty line.
    m_document->hide();
    m_description = new QLabel(this);
    m_description->setWordWrap(true);
    m_methodGroup = new QGroupBox(this);
    m_buttons = new QButtonGroup(this);
    m_native = new QRadioButton(m_methodGroup);
    m_nativeDescription = new QLabel(m_methodGroup);
    m_video = new QRadioButton(m_methodGroup);
    m_videoDescription = new QLabel(m_methodGroup);
    m_png = new QRadioButton(m_methodGroup);
    m_pngDescription = new QLabel(m_methodGroup);
    // The group is what makes the choice exclusive: methodRow's layouts give each button a parent
    // of its own, and Qt's automatic exclusion works among siblings only. The ids are the
    // settings' method values, which lets settings() use checkedId directly.
    m_buttons->addButton(m_native, DocumentAddSettings::Native);
    m_buttons->addButton(m_video, DocumentAddSettings::Video);
    m_buttons->addButton(m_png, DocumentAddSettings::PngSequence);
    m_native->setObjectName(objectPrefix + QStringLiteral("NativeMethod"));
    m_video->setObjectName(objectPrefix + QStringLiteral("VideoMethod"));
    m_png->setObjectName(objectPrefix + QStringLiteral("PngMethod"));
    // Checked before the toggle signals are connected; updateControls would otherwise run while
    // the timing widgets are still null.
    m_native->setChecked(true);
    auto* methods = new QVBoxLayout(m_methodGroup);
    methods->addWidget(methodRow(m_native, m_nativeDescription, m_methodGroup));
    methods->addWidget(methodRow(m_video, m_videoDescription, m_methodGroup));
    methods->addWidget(methodRow(m_png, m_pngDescription, m_methodGroup));

    m_timingGroup = new QGroupBox(this);
    m_durationLabel = new QLabel(m_timingGroup);
    m_duration = secondsBox(m_timingGroup, 600.0, 0.5, 5.0);
    QString unitWord = unit;
    // Guards the index, which would be out of range in an empty unit. With "powerPoint" and
    // "slide" the object name becomes "powerPointSlideDuration".
    if (!unitWord.isEmpty())
        unitWord[0] = unitWord[0].toUpper();
    m_duration->setObjectName(objectPrefix + unitWord + QStringLiteral("Duration"));
    m_durationLabel->setBuddy(m_duration);
    m_crossDissolve = new QCheckBox(m_timingGroup);
    m_crossDissolve->setObjectName(objectPrefix + QStringLiteral("CrossDissolve"));
    m_crossDissolve->setChecked(true);
    m_crossDissolveLabel = new QLabel(m_timingGroup);
    // A dissolve may not last longer than one page or slide is shown, so its maximum starts at the
    // duration's 5.0.
    m_crossDissolveDuration = secondsBox(m_timingGroup, m_duration->value(), 0.1, 1.0);
    m_crossDissolveDuration->setObjectName(objectPrefix + QStringLiteral("CrossDissolveDuration"));
    m_crossDissolveLabel->setBuddy(m_crossDissolveDuration);
    auto* timing = new QFormLayout(m_timingGroup);
    timing->addRow(m_durationLabel, m_duration);
    timing->addRow(m_crossDissolve);
    timing->addRow(m_crossDissolveLabel, m_crossDissolveDuration);

    m_remember = new QCheckBox(this);
    m_remember->setObjectName(objectPrefix + QStringLiteral("RememberForSession"));
    // Buttons of our own: the box retranslates its standard buttons from Qt's catalogue.
    m_buttonBox = new QDialogButtonBox(this);
    m_addButton = m_buttonBox->addButton(QString(), QDialogButtonBox::AcceptRole);
    m_cancelButton = m_buttonBox->addButton(QString(), QDialogButtonBox::RejectRole);
    m_addButton->setDefault(true);
    connect(m_buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_document);
    layout->addWidget(m_description);
    layout->addWidget(m_methodGroup);
    layout->addWidget(m_timingGroup);
    layout->addWidget(m_remember);
    layout->addWidget(m_buttonBox);

    // Switching the method toggles two buttons, one off and one on; reacting to the one switched
    // on updates the controls once.
    connect(m_buttons, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked)
            updateControls();
    });
    connect(m_crossDissolve, &QCheckBox::toggled, this, &DocumentAddMethodDialog::updateControls);
    // Keeps that limit as the duration changes. Lowering the duration to 0.5 with a dissolve of
    // 1.0 pulls the dissolve down to 0.5, and raising it again does not bring the 1.0 back.
    connect(m_duration, &QDoubleSpinBox::valueChanged, m_crossDissolveDuration, &QDoubleSpinBox::setMaximum);

    // Texts come first, since updateControls copies a description label's text into the duration's
    // accessible description.
    retranslateUi();
    updateControls();
    growToContentsWhenShown(this);
}

DocumentAddMethodDialog::~DocumentAddMethodDialog() = default;

// Joins prefix and key with a dot, so "title" under "powerpoint.add" looks up
// "powerpoint.add.title". The temporary UTF-8 bytes live until trId has returned.
QString DocumentAddMethodDialog::text(const char* key) const
{
    return trId((m_textPrefix + QLatin1Char('.') + QLatin1String(key)).toUtf8().constData());
}

DocumentAddSettings DocumentAddMethodDialog::settings() const
{
    DocumentAddSettings settings;
    const int method = m_buttons->checkedId();
    // checkedId is -1 when no button is checked; that and any unexpected id fall back to Native.
    settings.method = method == DocumentAddSettings::Video || method == DocumentAddSettings::PngSequence
                          ? method
                          : DocumentAddSettings::Native;
    // The timing is read even when its controls are disabled, so a Native answer carries the last
    // values too and callers have to look at the method first.
    settings.durationSeconds = m_duration->value();
    settings.crossDissolve = m_crossDissolve->isChecked();
    settings.crossDissolveSeconds = m_crossDissolveDuration->value();
    settings.rememberForSession = m_remember->isChecked();
    return settings;
}

void DocumentAddMethodDialog::setDocument(const QString& path)
{
    m_documentName = QFileInfo(path).fileName();
    m_document->setText(m_documentName);
    // An empty path, or one ending in a slash, gives an empty name and hides the line again.
    m_document->setVisible(!m_documentName.isEmpty());
    retranslateUi();
}

void DocumentAddMethodDialog::retranslateUi()
{
    // Both parts go in through one arg call, so a file name that itself contains %2 is not
    // substituted a second time.
    setWindowTitle(m_documentName.isEmpty() ? text("title")
                                            : QStringLiteral("%1 \u2014 %2").arg(text("title"), m_documentName));
    m_description->setText(text("description"));
    m_methodGroup->setTitle(text("method_group"));
    m_native->setText(text("native"));
    m_nativeDescription->setText(text("native.description"));
    m_video->setText(text("video"));
    m_videoDescription->setText(text("video.description"));
    m_png->setText(text("png"));
    m_pngDescription->setText(text("png.description"));
    m_timingGroup->setTitle(text("video_settings"));
    // The unit picks the key: "page" gives "page_duration", looked up under the prefix like the
    // others.
    m_durationLabel->setText(text((m_unit + QStringLiteral("_duration")).toUtf8().constData()));
    m_duration->setAccessibleName(m_durationLabel->text());
    m_duration->setAccessibleDescription(m_png->isChecked() ? m_pngDescription->text() : m_videoDescription->text());
    m_crossDissolve->setText(text("cross_dissolve"));
    m_crossDissolveLabel->setText(text("cross_dissolve_duration"));
    m_crossDissolveDuration->setAccessibleName(m_crossDissolveLabel->text());
    m_remember->setText(text("remember_session"));
    m_addButton->setText(trId("common.add"));
    m_cancelButton->setText(trId("common.cancel"));
}

void DocumentAddMethodDialog::updateControls()
{
    const bool video = m_video->isChecked();
    const bool png = m_png->isChecked();
    m_duration->setAccessibleDescription(png ? m_pngDescription->text() : m_videoDescription->text());
    // Both conversions need a time per page or slide, but a dissolve exists only within one video.
    // With PNG chosen the duration is therefore enabled and the dissolve row is not. Disabling
    // keeps the values, so they are back when the operator returns to Video.
    m_timingGroup->setEnabled(video || png);
    m_durationLabel->setEnabled(video || png);
    m_duration->setEnabled(video || png);
    m_crossDissolve->setEnabled(video);
    const bool dissolve = video && m_crossDissolve->isChecked();
    m_crossDissolveLabel->setEnabled(dissolve);
    m_crossDissolveDuration->setEnabled(dissolve);
}

void DocumentAddMethodDialog::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QDialog::changeEvent(event);
}

PowerPointAddMethodDialog::PowerPointAddMethodDialog(QWidget* parent)
    : DocumentAddMethodDialog(QStringLiteral("powerpoint.add"), QStringLiteral("powerPoint"), QStringLiteral("slide"),
                              parent)
{
}

// Hides the base method rather than overriding it, as that one is not virtual: a call through a
// base pointer returns the plain settings.
PowerPointAddSettings PowerPointAddMethodDialog::settings() const
{
    PowerPointAddSettings settings;
    // Assigning through the base reference fills the shared fields and leaves any that
    // PowerPointAddSettings adds at their defaults.
    static_cast<DocumentAddSettings&>(settings) = DocumentAddMethodDialog::settings();
    return settings;
}

} // namespace kelmar
