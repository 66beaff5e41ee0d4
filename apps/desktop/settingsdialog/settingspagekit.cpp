/*
 * Builds the shared pieces of the settings pages (page frame, cards, groups, scrolled areas,
 * status lines) and opens the settings file. Styling runs through dynamic properties:
 * setSettingsRole and setSettingsStatus set one, and repolishWidget has the style evaluate it
 * again. Group titles are translated on creation while their text id stays on the box, so
 * retranslateSettingsGroupTitles can find the boxes and title them anew. The layout builders take
 * a layout that already sits on a widget, because that widget becomes the parent of what they add.
 */
#include "settingsdialog/settingspagekit.h"

#include "runtime/productprofile.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QModelIndex>
#include <QScrollArea>
#include <QSettings>
#include <QSizePolicy>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>

#include <cstring>

namespace kelmar {

namespace {
// Written by createSettingsGroup and read by retranslateSettingsGroupTitles, so both must use the
// same name.
constexpr char kTitleKeyProperty[] = "settingsTitleKey";
}

void setSettingsRole(QWidget* widget, const char* role)
{
    if (!widget || !role)
        return;
    widget->setProperty("settingsRole", QString::fromLatin1(role));
    // A plain QWidget does not paint a style sheet background unless this attribute is set.
    if (std::strcmp(role, "page") == 0 || std::strcmp(role, "card") == 0)
        widget->setAttribute(Qt::WA_StyledBackground, true);
    // A widget not yet polished needs nothing here: the style reads the role at its first polish.
    if (widget->testAttribute(Qt::WA_WState_Polished))
        repolishWidget(widget);
}

void repolishWidget(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

void setSettingsStatus(QLabel* label, const QString& text, bool error)
{
    if (!label)
        return;
    // The flag must be set before the repolish, which is when a selector on it is evaluated.
    label->setProperty("error", error);
    label->setText(text);
    repolishWidget(label);
}

QGroupBox* createSettingsGroup(QWidget* parent, const char* titleKey)
{
    auto* group = new QGroupBox(trId(titleKey), parent);
    group->setProperty(kTitleKeyProperty, QString::fromLatin1(titleKey));
    return group;
}

// The layout argument must point to a variable, as it is written without a check.
QGroupBox* createSettingsCard(QWidget* parent, const char* titleKey, const char* objectName, int spacing,
                              QVBoxLayout** layout)
{
    QGroupBox* card = createSettingsGroup(parent, titleKey);
    card->setObjectName(QLatin1String(objectName));
    card->setAttribute(Qt::WA_StyledBackground, true);
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(scaledPixels(20), scaledPixels(18), scaledPixels(20), scaledPixels(18));
    inner->setSpacing(scaledPixels(spacing));
    *layout = inner;
    return card;
}

QVBoxLayout* addSettingsGroup(QBoxLayout* pageLayout, const char* titleKey, bool expanding)
{
    QGroupBox* group = createSettingsGroup(pageLayout->parentWidget(), titleKey);
    // Not Maximum: that caps the group at its plain size hint, below what its wrapped text needs
    // at the width it gets; the stretch after it keeps it from growing past that.
    if (!expanding)
        group->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* inner = new QVBoxLayout(group);
    const int margin = scaledPixels(16);
    inner->setContentsMargins(margin, margin, margin, margin);
    inner->setSpacing(scaledPixels(12));
    // An expanding group shares the spare height of the page through its stretch of 1.
    pageLayout->addWidget(group, expanding ? 1 : 0);
    if (!expanding)
        pageLayout->addStretch(0);
    return inner;
}

QVBoxLayout* addScrolledContent(QBoxLayout* pageLayout)
{
    auto* scroll = new QScrollArea(pageLayout->parentWidget());
    // The content follows the width of the viewport, so word-wrapped labels wrap instead of
    // running out sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget(scroll);
    auto* innerLayout = new QVBoxLayout(inner);
    innerLayout->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(inner);
    // setWidget turns the widget's own fill on: off again after it, so the page's colour shows through.
    inner->setAutoFillBackground(false);
    // The viewport lies between the content and the page and would otherwise paint a fill of its
    // own.
    scroll->viewport()->setAutoFillBackground(false);
    pageLayout->addWidget(scroll, 1);
    return innerLayout;
}

// Both labels are created without text; the page fills them in later, as ShortcutsSettingsPage
// does in retranslate.
QVBoxLayout* buildSettingsPage(QWidget* page, QLabel** titleLabel, QLabel** descriptionLabel)
{
    page->setObjectName(QStringLiteral("settingsPage"));
    setSettingsRole(page, "page");
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(scaledPixels(8));
    auto* titleText = new QLabel(page);
    titleText->setObjectName(QStringLiteral("settingsPageTitle"));
    setSettingsRole(titleText, "pageTitle");
    pageLayout->addWidget(titleText);
    auto* descriptionText = new QLabel(page);
    descriptionText->setObjectName(QStringLiteral("settingsDescription"));
    setSettingsRole(descriptionText, "description");
    descriptionText->setWordWrap(true);
    pageLayout->addWidget(descriptionText);
    pageLayout->addSpacing(scaledPixels(12));
    *titleLabel = titleText;
    *descriptionLabel = descriptionText;
    return pageLayout;
}

void selectItemByData(QComboBox* combo, const QVariant& data)
{
    const int index = combo->findData(data);
    // findData gives -1 for data no item has. Signals are not blocked here, so a changed index
    // reaches connected slots.
    combo->setCurrentIndex(index < 0 ? 0 : index);
}

void limitComboWidth(QComboBox* combo, int characters)
{
    // With this policy the size hint comes from the character count and not from the longest item.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(characters);
}

void setCheckedQuietly(QCheckBox* check, bool checked)
{
    // Only the signals are held back, and only until the end of this scope; the box still
    // repaints.
    const QSignalBlocker blocker(check);
    check->setChecked(checked);
}

void retranslateSettingsGroupTitles(QWidget* root)
{
    if (!root)
        return;
    // The search goes through all levels below root, but root itself is not part of it.
    const QList<QGroupBox*> groups = root->findChildren<QGroupBox*>();
    for (QGroupBox* group : groups) {
        // A box without the property gives an empty string and keeps its title.
        const QString key = group->property(kTitleKeyProperty).toString();
        if (!key.isEmpty())
            group->setTitle(trId(key.toLatin1().constData()));
    }
}

std::unique_ptr<QSettings> openSettingsFile()
{
    // The caller owns the object; its destructor writes changes that are still pending.
    return std::make_unique<QSettings>(settingsFilePath(), QSettings::IniFormat);
}

bool isNavigationGroupStart(const QModelIndex& index)
{
    // An invalid index has no data, so its id is empty and the answer is false.
    const QString id = index.data(Qt::UserRole).toString();
    return id == QLatin1String("video_output") || id == QLatin1String("audio_output")
        || id == QLatin1String("appearance");
}

} // namespace kelmar
