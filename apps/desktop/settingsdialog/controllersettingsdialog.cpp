#include "settingsdialog/controllersettingsdialog_p.h"

#include "inputs/externalvideoaddons.h"
#include "runtime/ui/controllerskins.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "settingsdialog/addonmanagementpage.h"
#include "settingsdialog/decklinksettingspage.h"
#include "settingsdialog/filemanagementsettingspage.h"
#include "settingsdialog/midicontrolsettingspage.h"
#include "settingsdialog/networkvideosettingspage.h"
#include "settingsdialog/operatormonitorsettingspage.h"
#include "settingsdialog/settingspagekit.h"
#include "settingsdialog/testpatternsettingspage.h"
#include "switchers/switchercontroller.h"
#include "widgets/columnscrollarea.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QFontComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using namespace kelmar;

namespace {

// The navigation, in the order the operator sees it. A page that does not exist has no entry.
struct NavigationRow {
    const char* id;
    const char* titleKey;
};
constexpr NavigationRow kNavigation[] = {
    {"playlist", "settings.navigation.playlist"},
    {"on_air", "settings.navigation.on_air"},
    {"video_output", "settings.category.video_output"},
    {"network_video", "settings.group.ndi"},
    {"decklink", "decklink.title"},
    {"virtual_camera", "virtual_camera.title"},
    {"atem", "settings.category.atem"},
    {"switcher", "settings.category.roland"},
    {"operator_monitor", "operator_monitor.settings"},
    {"audio_output", "settings.category.audio_output"},
    {"uvc_audio", "settings.category.audio"},
    {"bgm_player", "settings.category.bgm_player"},
    {"appearance", "settings.category.appearance"},
    {"time_language", "settings.category.time_language"},
    {"shortcuts", "settings.category.shortcuts"},
    {"midi", "midi.title"},
    {"test_pattern", "menu.tools.test_pattern"},
    {"file_management", "settings.files.title"},
    {"addons", "settings.addons.title"},
    {"save_reset", "settings.category.save_reset"},
    {"updates_notices", "settings.updates.title"},
};

// The page stack is filled in this order; the three pages after it are then inserted at index 4.
// Entries find their page through the stored stack index, so this order never shows.
constexpr const char* kStackOrder[] = {"playlist",   "on_air",        "audio_output",     "video_output",
                                       "uvc_audio",  "bgm_player",    "switcher",         "atem",
                                       "shortcuts",  "midi",          "appearance",       "test_pattern",
                                       "time_language", "operator_monitor", "file_management", "addons",
                                       "save_reset", "updates_notices"};
constexpr const char* kInsertedAtFour[] = {"virtual_camera", "network_video", "decklink"};

constexpr int kStackIndexRole = Qt::UserRole + 1;
constexpr int kTitleKeyRole = Qt::UserRole + 2;

class SettingsNavigationDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    ~SettingsNavigationDelegate() override = default;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem copy(option);
        if (isNavigationGroupStart(index)) {
            const int gap = scaledPixels(10);
            QColor line = option.palette.color(QPalette::Text);
            line.setAlpha(42);
            painter->save();
            painter->setPen(line);
            const int y = option.rect.top() + gap / 2;
            painter->drawLine(option.rect.left() + scaledPixels(8), y, option.rect.right() - scaledPixels(8), y);
            painter->restore();
            copy.rect.setTop(copy.rect.top() + gap);
        }
        QStyledItemDelegate::paint(painter, copy, index);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        if (isNavigationGroupStart(index))
            size.rheight() += scaledPixels(10);
        return size;
    }
};

} // namespace

namespace kelmar::settings_dialog_detail {

void fitNavigationPane(QWidget* pane, QListWidget* list)
{
    const QMargins margins = pane->layout()->contentsMargins();
    const int names = std::max(list->sizeHintForColumn(0), 0) + 2 * list->frameWidth()
                      + list->verticalScrollBar()->sizeHint().width() + margins.left() + margins.right();
    pane->setFixedWidth(std::max(scaledFontPixels(190), names));
}

QWidget* wrapInScrollArea(QWidget* page, const char* objectName, QWidget* parent)
{
    // Up and down only: the dialog is as wide as its widest page needs, so no page is cut at the side.
    auto* scroll = new kelmar::ColumnScrollArea(parent);
    scroll->setObjectName(QLatin1String(objectName));
    scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    scroll->viewport()->setAutoFillBackground(true);
    scroll->setWidget(page);
    return scroll;
}

void selectItemByData(QComboBox* combo, const QVariant& data)
{
    const int index = combo->findData(data);
    combo->setCurrentIndex(index < 0 ? 0 : index);
}

void limitComboWidth(QComboBox* combo, int characters)
{
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(characters);
}

void setCheckedQuietly(QCheckBox* check, bool checked)
{
    const QSignalBlocker blocker(check);
    check->setChecked(checked);
}

} // namespace kelmar::settings_dialog_detail

ControllerSettingsDialog::ControllerSettingsDialog(UvcDeviceMonitor* uvcDevices, AudioInputDeviceMonitor* audioInputs,
                                                   UvcAudioMappingStore* uvcAudioMappings,
                                                   kelmar::SwitcherController* switcherController,
                                                   kelmar::UiLanguageManager* languageManager, QWidget* parent)
    : QDialog(parent)
    , d(std::make_unique<Impl>())
{
    d->uvcDevices = uvcDevices;
    d->audioInputs = audioInputs;
    d->uvcAudioMappings = uvcAudioMappings;
    d->switcherController = switcherController;
    d->languageManager = languageManager;

    buildFrame();
    buildOptionPages();
    buildVideoOutputPage();
    buildAudioOutputPage();
    buildUvcAudioPage();
    buildSwitcherPages();
    buildShortcutsPage();
    buildAppearancePages();
    buildGeneralPages();
    d->testPatternPage = new TestPatternSettingsPage(d->pageStack);
    d->testPatternPage->onChanged = [this] { emit testPatternsChanged(); };
    d->stackPages.insert("test_pattern", d->testPatternPage);
    d->fileManagementPage = new FileManagementSettingsPage;
    d->stackPages.insert("file_management", settings_dialog_detail::wrapInScrollArea(
                                                d->fileManagementPage, "fileManagementSettingsScroll", d->pageStack));
    if (isNetworkVideoAddonInstalled()) {
        d->networkVideoPage =
            new NetworkVideoSettingsPage(settingsFileNetworkVideoRuntime(), networkVideoAddonPath(), d->pageStack);
        d->stackPages.insert("network_video", d->networkVideoPage);
    }
    if (isDeckLinkAddonInstalled()) {
        d->deckLinkPage = new DeckLinkSettingsPage(settingsFileDeckLinkRuntime(), deckLinkAddonPath(), d->pageStack);
        d->stackPages.insert("decklink", d->deckLinkPage);
    }
    d->addonPage = new AddonManagementPage(d->pageStack);
    connect(d->addonPage, &AddonManagementPage::restartRequested, this, &ControllerSettingsDialog::addonRestartRequested);
    d->stackPages.insert("addons", settings_dialog_detail::wrapInScrollArea(d->addonPage, "addonSettingsScroll",
                                                                            d->pageStack));
    fillStackAndNavigation();

    // The stack already shows the playlist page, so the list and the stack agree before the handler runs.
    d->navigationList->setCurrentRow(0);
    loadTimeSettings();

    connectOptionPages();
    connectAppearancePages();
    connectGeneralPages();
    connectSwitcherPages();
    applyTabOrder();

    auto* contentLayout = static_cast<QVBoxLayout*>(d->contentPane->layout());
    contentLayout->addWidget(d->pageStack, 1);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    d->closeButton = new QPushButton(d->contentPane);
    d->closeButton->setObjectName(QStringLiteral("closeSettingsButton"));
    buttonRow->addWidget(d->closeButton);
    contentLayout->addLayout(buttonRow);
    static_cast<QHBoxLayout*>(layout())->addWidget(d->contentPane, 1);

    connect(d->navigationList, &QListWidget::currentRowChanged, this, &ControllerSettingsDialog::showNavigationPage);
    connect(d->closeButton, &QPushButton::clicked, this, &QDialog::accept);

    retranslateUi();
    updateSwitcherConnectionLabels(d->switcherController && d->switcherController->isConnectionReady(),
                                   d->switcherController ? d->switcherController->connectionDetail()
                                                         : QStringLiteral("Disabled"));
}

// Nothing is written on the way out: the pages saved every change as it was made.
ControllerSettingsDialog::~ControllerSettingsDialog() = default;

void ControllerSettingsDialog::buildFrame()
{
    setObjectName(QStringLiteral("controllerSettingsDialog"));
    setWindowModality(Qt::WindowModal);
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setAttribute(Qt::WA_StyledBackground, true);
    setPalette(controllerSkinPalette(ControllerSkinPalette::Classic));
    setMinimumSize(scaledSize(720, 480));
    resize(scaledSize(780, 540));
    setStyleSheet(settingsStyleSheet(objectName()));

    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    d->navigationPane = new QWidget(this);
    d->navigationPane->setObjectName(QStringLiteral("settingsNavigationPane"));
    d->navigationPane->setAttribute(Qt::WA_StyledBackground, true);
    d->navigationPane->setFixedWidth(scaledFontPixels(190));
    auto* navigationLayout = new QVBoxLayout(d->navigationPane);
    navigationLayout->setContentsMargins(scaledPixels(20), scaledPixels(22), scaledPixels(12), scaledPixels(20));
    navigationLayout->setSpacing(scaledPixels(18));
    d->navigationTitle = new QLabel(d->navigationPane);
    d->navigationTitle->setObjectName(QStringLiteral("settingsTitle"));
    setSettingsRole(d->navigationTitle, "title");
    navigationLayout->addWidget(d->navigationTitle);
    d->navigationList = new QListWidget(d->navigationPane);
    d->navigationList->setObjectName(QStringLiteral("settingsNavigationList"));
    d->navigationList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    d->navigationList->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    d->navigationList->setSelectionMode(QAbstractItemView::SingleSelection);
    d->navigationList->setItemDelegate(new SettingsNavigationDelegate(d->navigationList));
    navigationLayout->addWidget(d->navigationList, 1);
    root->addWidget(d->navigationPane, 0);

    d->contentPane = new QWidget(this);
    d->contentPane->setObjectName(QStringLiteral("settingsContentPane"));
    d->contentPane->setAttribute(Qt::WA_StyledBackground, true);
    auto* contentLayout = new QVBoxLayout(d->contentPane);
    contentLayout->setContentsMargins(scaledPixels(32), scaledPixels(26), scaledPixels(28), scaledPixels(22));
    contentLayout->setSpacing(scaledPixels(12));
    d->pageStack = new QStackedWidget(d->contentPane);
    d->pageStack->setObjectName(QStringLiteral("settingsPageStack"));

    // The MIDI page is built into its container when the operator first opens it. The page is
    // taller than the dialog, so the container scrolls like the other long pages.
    d->midiContainer = new QWidget;
    d->midiContainer->setObjectName(QStringLiteral("midiSettingsContainer"));
    auto* midiLayout = new QVBoxLayout(d->midiContainer);
    midiLayout->setContentsMargins(0, 0, 0, 0);
    d->stackPages.insert("midi", settings_dialog_detail::wrapInScrollArea(d->midiContainer, "midiSettingsScroll",
                                                                         d->pageStack));
}

void ControllerSettingsDialog::fillStackAndNavigation()
{
    for (const char* id : kStackOrder) {
        if (QWidget* page = d->stackPages.value(id))
            d->pageStack->addWidget(page);
    }
    for (const char* id : kInsertedAtFour) {
        if (QWidget* page = d->stackPages.value(id))
            d->pageStack->insertWidget(std::min(4, d->pageStack->count()), page);
    }
    for (const NavigationRow& row : kNavigation) {
        QWidget* page = d->stackPages.value(row.id);
        if (!page)
            continue;
        auto* item = new QListWidgetItem;
        item->setData(Qt::UserRole, QString::fromLatin1(row.id));
        item->setData(kStackIndexRole, d->pageStack->indexOf(page));
        item->setData(kTitleKeyRole, QString::fromLatin1(row.titleKey));
        item->setFlags(item->flags() & ~(Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled));
        d->navigationList->addItem(item);
    }
}

void ControllerSettingsDialog::applyTabOrder()
{
    const QList<QWidget*> chain = {
        d->navigationList,
        d->editModeCombo, d->autoSelectNextCheck, d->audioThumbnailCombo,
        d->retakeCheck, d->toggleModeCheck, d->playbackRateCheck, d->disableFtbCheck,
        d->programDeviceCombo, d->pflDeviceCombo,
        d->bgmCheck,
        d->rolandEnabledCheck, d->rolandModelCombo, d->rolandHostEdit, d->rolandPortSpin, d->rolandSourceSpin,
        d->rolandTakeProgramCheck, d->rolandTakeOnAirCheck, d->rolandFtbCheck,
        d->atemEnabledCheck, d->atemSourceSpin, d->atemTakeProgramCheck, d->atemTakeOnAirCheck, d->atemFtbCheck,
        d->skinCombo, d->applySkinButton,
        d->textSizeSlider,
        d->timeZoneCombo, d->timeSyncButton, d->remainingCombo, d->clockFontCombo, d->clockSizeSpin,
        d->languageCombo,
        d->resetButton, d->exportButton, d->importButton,
        d->updateCheck,
        d->noticeCheck,
        d->closeButton,
    };
    QWidget* previous = nullptr;
    for (QWidget* widget : chain) {
        if (!widget)
            continue;
        if (previous)
            QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}

void ControllerSettingsDialog::showNavigationPage(int)
{
    QListWidgetItem* item = d->navigationList->currentItem();
    if (!item)
        return;
    const int index = item->data(kStackIndexRole).toInt();
    if (index < 0 || index >= d->pageStack->count())
        return;
    if (d->pageStack->widget(index) == d->stackPages.value("midi") && !d->midiPage) {
        createMidiPage();
        return;
    }
    d->pageStack->setCurrentIndex(index);
}

void ControllerSettingsDialog::createMidiPage()
{
    QElapsedTimer timer;
    timer.start();
    d->midiPage = new MidiControlSettingsPage(d->midiContainer);
    d->midiContainer->layout()->addWidget(d->midiPage);
    connect(d->midiPage, &MidiControlSettingsPage::saved, this, &ControllerSettingsDialog::midiSettingsChanged);
    d->midiPage->setMidiInput(d->midiInput.data());
    qInfo() << "MIDI_SETTINGS_CREATE_TIMING elapsedMs=" << timer.elapsed();
    d->pageStack->setCurrentWidget(d->stackPages.value("midi"));
    resize(size().expandedTo(minimumSizeHint()));
}

void ControllerSettingsDialog::setMidiControlInput(kelmar::MidiControlInput* input)
{
    d->midiInput = input;
    if (d->midiPage)
        d->midiPage->setMidiInput(d->midiInput.data());
}

void ControllerSettingsDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The names measured with the style sheet's fonts and padding, now that they are polished.
    settings_dialog_detail::fitNavigationPane(d->navigationPane, d->navigationList);
    refreshGpuAdapters();
    if (layout())
        layout()->activate();
    resize(size().expandedTo(minimumSizeHint()));
    placeOnParentScreen();
    raise();
    activateWindow();
    d->navigationList->setFocus(Qt::OtherFocusReason);
}

void ControllerSettingsDialog::placeOnParentScreen()
{
    QWidget* owner = parentWidget();
    if (!owner)
        return;
    owner = owner->window();
    QRect rect(QPoint(), size());
    rect.moveCenter(owner->frameGeometry().center());
    if (QScreen* screen = owner->screen()) {
        const QRect available = screen->availableGeometry();
        if (rect.left() < available.left())
            rect.moveLeft(available.left());
        if (rect.top() < available.top())
            rect.moveTop(available.top());
        if (rect.right() > available.right())
            rect.moveRight(available.right());
        if (rect.bottom() > available.bottom())
            rect.moveBottom(available.bottom());
    }
    move(rect.topLeft());
}

void ControllerSettingsDialog::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
}

void ControllerSettingsDialog::applyScaledStyleSheet(int textSizeLevel)
{
    const double previousFactor = textScaleFactor();
    setTextSizeLevel(textSizeLevel);
    const double ratio = textScaleFactor() / previousFactor;

    QFont font = QApplication::font();
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * ratio);
    else
        font.setPixelSize(roundHalfAway(font.pixelSize() * ratio));
    QApplication::setFont(font);
    QApplication::setFont(font, "QMenu");
    QApplication::setFont(font, "QMenuBar");

    const QVariant unscaled = qApp->property(kControllerUnscaledStyleSheetProperty);
    if (unscaled.isValid())
        qApp->setStyleSheet(scaleStyleSheet(unscaled.toString()));
    setStyleSheet(settingsStyleSheet(QStringLiteral("controllerSettingsDialog")));
    settings_dialog_detail::fitNavigationPane(d->navigationPane, d->navigationList);
    const QList<QWidget*> widgets = QApplication::allWidgets();
    for (QWidget* widget : widgets)
        widget->update();
}

QWidget* ControllerSettingsDialog::createSettingsPage(QWidget* parent, const QString& title,
                                                      const QString& description, QLabel** titleLabel,
                                                      QLabel** descriptionLabel, QVBoxLayout** layout)
{
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("settingsPage"));
    setSettingsRole(page, "page");
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(scaledPixels(8));
    auto* titleText = new QLabel(title, page);
    titleText->setObjectName(QStringLiteral("settingsPageTitle"));
    setSettingsRole(titleText, "pageTitle");
    pageLayout->addWidget(titleText);
    auto* descriptionText = new QLabel(description, page);
    descriptionText->setObjectName(QStringLiteral("settingsDescription"));
    setSettingsRole(descriptionText, "description");
    descriptionText->setWordWrap(true);
    pageLayout->addWidget(descriptionText);
    pageLayout->addSpacing(scaledPixels(12));
    if (titleLabel)
        *titleLabel = titleText;
    if (descriptionLabel)
        *descriptionLabel = descriptionText;
    *layout = pageLayout;
    return page;
}
