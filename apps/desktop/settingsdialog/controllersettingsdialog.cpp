/*
 * Builds the settings dialog, a navigation list beside a stack of pages, and passes what the pages
 * report on as signals of the dialog. The constructor makes the frame, then the pages, then fills
 * stack and list; each step uses what the one before has made. d->stackPages maps a page id to the
 * widget that stands in the stack, which is the scroll area for a wrapped page, and each list
 * entry carries its page's stack index. The MIDI page is the exception: only its container exists
 * until it is first opened. Size is kept up separately, on showing, on layout requests and on a
 * change of text size, and there the dialog only grows.
 */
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
#include "settingsdialog/settingsappearancepages.h"
#include "settingsdialog/settingsaudiooutputpage.h"
#include "settingsdialog/settingsgeneralpages.h"
#include "settingsdialog/settingsoptionpages.h"
#include "settingsdialog/settingspagekit.h"
#include "settingsdialog/settingsshortcutspage.h"
#include "settingsdialog/settingsswitcherpages.h"
#include "settingsdialog/settingsuvcaudiopage.h"
#include "settingsdialog/settingsvideooutputpage.h"
#include "settingsdialog/testpatternsettingspage.h"
#include "switchers/switchercontroller.h"
#include "switchers/ui/switchercheckwindow.h"
#include "widgets/columnscrollarea.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace kelmar {

namespace {

// The navigation, in the order the operator sees it. A page that does not exist has no entry.
struct NavigationRow {
    // The key under which buildFrame() or buildPages() stored the page. An id that matches no
    // stored page is skipped without a message, so both spellings have to agree.
    const char* id;
    // A translation key, not finished text; it is kept on the list entry under kTitleKeyRole.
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
// Each goes in at index 4 and pushes the earlier ones down, so they end up reversed: with all
// three present decklink is at 4, network_video at 5 and virtual_camera at 6, and uvc_audio moves
// from 4 to 7.
constexpr const char* kInsertedAtFour[] = {"virtual_camera", "network_video", "decklink"};

// Qt::UserRole itself holds the page id, so the further roles start one above it.
constexpr int kStackIndexRole = Qt::UserRole + 1;
constexpr int kTitleKeyRole = Qt::UserRole + 2;

// Sets the groups of the navigation apart with a thin line and a gap above the first entry of
// each. paint() and sizeHint() must use the same gap: a smaller one in sizeHint() would squeeze
// the entry's text.
class SettingsNavigationDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    ~SettingsNavigationDelegate() override = default;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The option is const, and the base class draws inside its rect, so a copy is moved below
        // the gap.
        QStyleOptionViewItem copy(option);
        if (isNavigationGroupStart(index)) {
            const int gap = scaledPixels(10);
            QColor line = option.palette.color(QPalette::Text);
            line.setAlpha(42);
            // The painter is shared with the entries drawn next, so the pen must not leak out of
            // here.
            painter->save();
            painter->setPen(line);
            // The line sits in the middle of the gap: with a gap of 10 and an entry starting at
            // 100 it is drawn at 105, and the entry itself begins at 110.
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

namespace settings_dialog_detail {

// Sets the pane to the width of its longest name, but not below 190 scaled font pixels. The list
// has to be polished first, or the names are measured with the wrong font.
void fitNavigationPane(QWidget* pane, QListWidget* list)
{
    const QMargins margins = pane->layout()->contentsMargins();
    // The column hint is -1 for an empty list, hence the floor of 0. The scroll bar's width is
    // counted even while it is hidden, so names are not cut when it appears. Names of 200 with a
    // frame of 1, a bar of 14 and margins of 20 and 12 give 248.
    const int names = std::max(list->sizeHintForColumn(0), 0) + 2 * list->frameWidth()
                      + list->verticalScrollBar()->sizeHint().width() + margins.left() + margins.right();
    pane->setFixedWidth(std::max(scaledFontPixels(190), names));
}

// Callers must store the returned scroll area, not the page, in stackPages: it is what the stack
// has to hold and what indexOf() has to find.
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

} // namespace settings_dialog_detail

ControllerSettingsDialog::ControllerSettingsDialog(UvcDeviceMonitor* uvcDevices, AudioInputDeviceMonitor* audioInputs,
                                                   UvcAudioMappingStore* uvcAudioMappings,
                                                   kelmar::SwitcherController* switcherController,
                                                   kelmar::UiLanguageManager* languageManager, QWidget* parent)
    : QDialog(parent)
    , d(std::make_unique<Impl>())
{
    // Set before buildPages(), which hands both pointers on to the pages.
    d->switcherController = switcherController;
    d->languageManager = languageManager;

    buildFrame();
    buildPages(uvcDevices, audioInputs, uvcAudioMappings);
    fillStackAndNavigation();

    // The stack already shows the playlist page, so the list and the stack agree before the handler runs.
    d->navigationList->setCurrentRow(0);
    d->timeLanguagePage->loadTimeSettings();
    // Needs the pages to exist and to stand in the stack, since setTabOrder() links only widgets
    // of the same window.
    applyTabOrder();

    // The cast relies on buildFrame() having given the content pane a QVBoxLayout; a different
    // layout there must be matched here. The stack takes all spare height, so the close button
    // stays at the bottom.
    auto* contentLayout = static_cast<QVBoxLayout*>(d->contentPane->layout());
    contentLayout->addWidget(d->pageStack, 1);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    d->closeButton = new QPushButton(d->contentPane);
    d->closeButton->setObjectName(QStringLiteral("closeSettingsButton"));
    buttonRow->addWidget(d->closeButton);
    contentLayout->addLayout(buttonRow);
    // The outer layout is the QHBoxLayout from buildFrame(), which so far holds just the
    // navigation pane; the content goes to its right.
    static_cast<QHBoxLayout*>(layout())->addWidget(d->contentPane, 1);

    connect(d->navigationList, &QListWidget::currentRowChanged, this, &ControllerSettingsDialog::showNavigationPage);
    connect(d->closeButton, &QPushButton::clicked, this, &QDialog::accept);

    retranslateUi();
    d->switcherPages->showControllerConnection();
}

// Nothing is written on the way out: the pages saved every change as it was made.
ControllerSettingsDialog::~ControllerSettingsDialog() = default;

void ControllerSettingsDialog::buildFrame()
{
    // Has to be set before settingsStyleSheet(objectName()) below. applyScaledStyleSheet() repeats
    // the same name as a literal, so a new name must be changed in both places.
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
    // A first width only: the names cannot be measured until the style sheet is polished, and
    // showEvent() then fits the pane to them.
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
    // With no sideways scrolling a name wider than the list would be cut, which is why
    // fitNavigationPane() widens the pane.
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
    // Made early so the pages can have it as parent. The constructor puts it into the content
    // layout once it is filled.
    d->pageStack = new QStackedWidget(d->contentPane);
    d->pageStack->setObjectName(QStringLiteral("settingsPageStack"));

    // The MIDI page is built into its container when the operator first opens it. The page is
    // taller than the dialog, so the container scrolls like the other long pages.
    d->midiContainer = new QWidget;
    d->midiContainer->setObjectName(QStringLiteral("midiSettingsContainer"));
    auto* midiLayout = new QVBoxLayout(d->midiContainer);
    midiLayout->setContentsMargins(0, 0, 0, 0);
    // Stored while the container is still empty, so the MIDI entry gets its place in list and
    // stack like the others. showNavigationPage() recognises the entry by this scroll area.
    d->stackPages.insert("midi", settings_dialog_detail::wrapInScrollArea(d->midiContainer, "midiSettingsScroll",
                                                                         d->pageStack));
}

// The pages are made in this order, so the stack's children keep one order from run to run.
void ControllerSettingsDialog::buildPages(UvcDeviceMonitor* uvcDevices, AudioInputDeviceMonitor* audioInputs,
                                          UvcAudioMappingStore* uvcAudioMappings)
{
    using settings_dialog_detail::wrapInScrollArea;
    // Being a child of the stack does not yet make a widget one of its pages. That takes an entry
    // in stackPages, which fillStackAndNavigation() then adds to the stack and the list.
    QStackedWidget* stack = d->pageStack;
    const auto reloadOptionPages = [this] { loadOptionPages(); };

    d->playlistPage = new PlaylistSettingsPage(stack);
    d->playlistPage->onSaveFailed = reloadOptionPages;
    // The pages report through plain callbacks, and the dialog turns them into its own signals, so
    // receivers connect to the dialog and need not know the pages.
    d->playlistPage->onAudioThumbnailPreferenceSaved = [this](bool albumArt) {
        emit audioThumbnailPreferenceChanged(albumArt);
    };
    d->stackPages.insert("playlist", d->playlistPage);
    d->onAirPage = new OnAirSettingsPage(stack);
    d->onAirPage->onSaveFailed = reloadOptionPages;
    d->stackPages.insert("on_air", d->onAirPage);
    d->bgmPlayerPage = new BgmPlayerSettingsPage(stack);
    d->bgmPlayerPage->onSaveFailed = reloadOptionPages;
    d->bgmPlayerPage->onShowBgmPlayerControlsSaved = [this](bool visible) { emit showBgmPlayerControlsChanged(visible); };
    d->stackPages.insert("bgm_player", d->bgmPlayerPage);

    d->videoOutputPage = new VideoOutputSettingsPage(stack);
    // With the window controls the page is taller than the dialog at larger text sizes: it scrolls
    // rather than squeezing its rows onto each other.
    d->stackPages.insert("video_output", wrapInScrollArea(d->videoOutputPage, "videoOutputSettingsScroll", stack));

    d->audioOutputPage = new AudioOutputSettingsPage(stack);
    d->audioOutputPage->onProgramDeviceSaved = [this](const QString& id) { emit programOutputDeviceChanged(id); };
    d->audioOutputPage->onPflDeviceSaved = [this](const QString& id) { emit editPflOutputDeviceChanged(id); };
    d->stackPages.insert("audio_output", wrapInScrollArea(d->audioOutputPage, "audioOutputSettingsScroll", stack));

    d->uvcAudioPage = new UvcAudioSettingsPage(uvcDevices, audioInputs, uvcAudioMappings, stack);
    d->stackPages.insert("uvc_audio", d->uvcAudioPage);

    // Not a page itself: one object that supplies both the Roland and the ATEM page, so it has the
    // dialog as parent rather than the stack.
    d->switcherPages = new SwitcherSettingsPages(d->switcherController, this);
    d->switcherPages->onSaved = [this](const SwitcherControlSettings& settings) {
        emit switcherControlSettingsChanged(settings);
    };
    d->switcherPages->onCheckRequested = [this] {
        // The check window belongs to the dialog's parent, not to the dialog, so it can stay open
        // after the settings are gone. The dialog closes first, because as a modal window it would
        // block input to its parent.
        QWidget* owner = parentWidget();
        accept();
        showSwitcherCheckWindow(d->switcherController, d->languageManager, owner);
    };
    d->stackPages.insert("switcher", wrapInScrollArea(d->switcherPages->rolandPage(), "switcherSettingsScroll", stack));
    // The ATEM page is reachable only with the add-on.
    QWidget* atemScroll = wrapInScrollArea(d->switcherPages->atemPage(), "atemSettingsScroll", stack);
    // The page is built either way. Without the add-on it is left out of stackPages and so gets no
    // entry, but it is still a child of the stack and would be shown along with it, hence the
    // hide().
    if (d->switcherPages->isAtemInstalled())
        d->stackPages.insert("atem", atemScroll);
    else
        atemScroll->hide();

    d->shortcutsPage = new ShortcutsSettingsPage(stack);
    d->shortcutsPage->onSaved = [this] { emit shortcutsChanged(); };
    d->stackPages.insert("shortcuts", d->shortcutsPage);

    d->appearancePage = new AppearanceSettingsPage(nullptr);
    // A new text size takes effect at once, while the dialog is open.
    d->appearancePage->onTextSizeSaved = [this](int level) { applyScaledStyleSheet(level); };
    d->stackPages.insert("appearance", wrapInScrollArea(d->appearancePage, "appearanceSettingsScroll", stack));
    d->timeLanguagePage = new TimeLanguageSettingsPage(d->languageManager, stack);
    d->timeLanguagePage->onTimeSettingsSaved = [this](bool remainingDefaultChanged) {
        emit timeSettingsChanged(remainingDefaultChanged);
    };
    d->timeLanguagePage->onTimeSynchronizationRequested = [this] { emit timeSynchronizationRequested(); };
    // Scrolls rather than squeezing its fields below the height of their text at a large text size.
    d->stackPages.insert("time_language", wrapInScrollArea(d->timeLanguagePage, "timeLanguageSettingsScroll", stack));

    d->updatesPage = new UpdatesSettingsPage(stack);
    d->stackPages.insert("updates_notices", wrapInScrollArea(d->updatesPage, "updatesSettingsScroll", stack));
    d->saveResetPage = new SaveResetSettingsPage(stack);
    d->saveResetPage->onResetRequested = [this] { resetSettings(); };
    d->saveResetPage->onExportRequested = [this] { emit exportSettingsRequested(); };
    d->saveResetPage->onImportRequested = [this] { emit importSettingsRequested(); };
    d->stackPages.insert("save_reset", d->saveResetPage);
    d->virtualCameraPage = new VirtualCameraSettingsPage(stack);
    d->stackPages.insert("virtual_camera",
                         wrapInScrollArea(d->virtualCameraPage, "virtualCameraSettingsScroll", stack));
    d->operatorMonitorPage = new OperatorMonitorSettingsPage;
    d->operatorMonitorPage->onSettingsSaved = [this] { emit operatorMonitorSettingsChanged(); };
    // Closes before the signal goes out, so whatever the receiver opens does not end up behind a
    // modal dialog.
    d->operatorMonitorPage->onTimerSettingsRequested = [this] {
        accept();
        emit operatorTimerSettingsRequested();
    };
    d->stackPages.insert("operator_monitor",
                         wrapInScrollArea(d->operatorMonitorPage, "operatorMonitorSettingsScroll", stack));

    d->testPatternPage = new TestPatternSettingsPage(stack);
    d->testPatternPage->onChanged = [this] { emit testPatternsChanged(); };
    d->stackPages.insert("test_pattern", d->testPatternPage);
    d->fileManagementPage = new FileManagementSettingsPage;
    d->stackPages.insert("file_management",
                         wrapInScrollArea(d->fileManagementPage, "fileManagementSettingsScroll", stack));
    // Decided once, while the dialog is built. Without the add-on the page is not even made, and
    // its navigation entry is dropped because the id finds nothing in stackPages. The DeckLink
    // page follows the same rule.
    if (isNetworkVideoAddonInstalled()) {
        d->networkVideoPage =
            new NetworkVideoSettingsPage(settingsFileNetworkVideoRuntime(), networkVideoAddonPath(), stack);
        d->stackPages.insert("network_video", d->networkVideoPage);
    }
    if (isDeckLinkAddonInstalled()) {
        d->deckLinkPage = new DeckLinkSettingsPage(settingsFileDeckLinkRuntime(), deckLinkAddonPath(), stack);
        d->stackPages.insert("decklink", d->deckLinkPage);
    }
    d->addonPage = new AddonManagementPage(stack);
    connect(d->addonPage, &AddonManagementPage::restartRequested, this, &ControllerSettingsDialog::addonRestartRequested);
    d->stackPages.insert("addons", wrapInScrollArea(d->addonPage, "addonSettingsScroll", stack));
}

// One settings file read for the three option pages: a failed save on any of them shows them all
// as the file holds them.
void ControllerSettingsDialog::loadOptionPages()
{
    const std::unique_ptr<QSettings> settings = openSettingsFile();
    d->playlistPage->load(*settings);
    d->onAirPage->load(*settings);
    d->bgmPlayerPage->load(*settings);
}

void ControllerSettingsDialog::fillStackAndNavigation()
{
    // value() gives null for an id that was not stored, so a page that depends on an add-on leaves
    // no hole: the pages after it move up.
    for (const char* id : kStackOrder) {
        if (QWidget* page = d->stackPages.value(id))
            d->pageStack->addWidget(page);
    }
    for (const char* id : kInsertedAtFour) {
        // The index is capped at the number of pages, so with fewer than four in the stack the
        // page is appended.
        if (QWidget* page = d->stackPages.value(id))
            d->pageStack->insertWidget(std::min(4, d->pageStack->count()), page);
    }
    // Must follow both loops above, since each insertion shifts the indexes that are stored here.
    // Widgets added to or removed from the stack later would make the stored indexes wrong.
    for (const NavigationRow& row : kNavigation) {
        QWidget* page = d->stackPages.value(row.id);
        if (!page)
            continue;
        auto* item = new QListWidgetItem;
        item->setData(Qt::UserRole, QString::fromLatin1(row.id));
        item->setData(kStackIndexRole, d->pageStack->indexOf(page));
        item->setData(kTitleKeyRole, QString::fromLatin1(row.titleKey));
        // Keeps the entries from being dragged out of their order.
        item->setFlags(item->flags() & ~(Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled));
        d->navigationList->addItem(item);
    }
}

// Links neighbours pairwise: a chain of list, A and B gives the calls (list, A) and (A, B), so Tab
// leads from the navigation through the fields. Only the pages named here take part, and the MIDI
// page does not exist yet at this point.
void ControllerSettingsDialog::applyTabOrder()
{
    QList<QWidget*> chain = {d->navigationList};
    chain << d->playlistPage->tabChain() << d->onAirPage->tabChain() << d->audioOutputPage->tabChain()
          << d->bgmPlayerPage->tabChain() << d->switcherPages->tabChain() << d->appearancePage->tabChain()
          << d->timeLanguagePage->tabChain() << d->saveResetPage->tabChain() << d->updatesPage->tabChain();
    for (qsizetype i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain.at(i - 1), chain.at(i));
}

void ControllerSettingsDialog::showNavigationPage(int)
{
    // The row number is ignored because it differs from the stack index; the entry carries the
    // right one.
    QListWidgetItem* item = d->navigationList->currentItem();
    if (!item)
        return;
    const int index = item->data(kStackIndexRole).toInt();
    if (index < 0 || index >= d->pageStack->count())
        return;
    // Taken only on the first opening. createMidiPage() also switches the stack, so nothing is
    // left to do here; from then on the page is shown like the others.
    if (d->pageStack->widget(index) == d->stackPages.value("midi") && !d->midiPage) {
        createMidiPage();
        return;
    }
    d->pageStack->setCurrentIndex(index);
}

// Must run only once, as each call would add another page to the container; showNavigationPage()
// ensures that by testing d->midiPage.
void ControllerSettingsDialog::createMidiPage()
{
    QElapsedTimer timer;
    timer.start();
    d->midiPage = new MidiControlSettingsPage(d->midiContainer);
    d->midiContainer->layout()->addWidget(d->midiPage);
    connect(d->midiPage, &MidiControlSettingsPage::saved, this, &ControllerSettingsDialog::midiSettingsChanged);
    // An input set before the page existed was only stored, and reaches the page here.
    d->midiPage->setMidiInput(d->midiInput.data());
    qInfo() << "MIDI_SETTINGS_CREATE_TIMING elapsedMs=" << timer.elapsed();
    // Switched after the page is in place, so the operator does not see an empty container
    // meanwhile.
    d->pageStack->setCurrentWidget(d->stackPages.value("midi"));
    // The new page may need more room than the dialog has. expandedTo() takes the larger value of
    // each side, so the dialog does not shrink.
    resize(size().expandedTo(minimumSizeHint()));
}

// May be called before or after the MIDI page is made: the input is stored for createMidiPage(),
// and passed on directly if the page is already there.
void ControllerSettingsDialog::setMidiControlInput(kelmar::MidiControlInput* input)
{
    d->midiInput = input;
    if (d->midiPage)
        d->midiPage->setMidiInput(d->midiInput.data());
}

bool ControllerSettingsDialog::event(QEvent* event)
{
    // The base class goes first, so the request has been handled by the time the size hint is
    // read.
    const bool handled = QDialog::event(event);
    // A page that comes to need more room (a longer device name, a larger text) widens the dialog:
    // the dialog's own minimum size keeps its layout from doing so.
    if (event->type() == QEvent::LayoutRequest && isVisible()) {
        const QSize needed = size().expandedTo(minimumSizeHint());
        // Without this test each layout request would resize and move the dialog, even one that
        // already fits. For example, 780 x 540 with a hint of 900 x 500 becomes 900 x 540, and the
        // next request changes nothing.
        if (needed != size()) {
            resize(needed);
            placeOnParentScreen();
        }
    }
    return handled;
}

void ControllerSettingsDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The names measured with the style sheet's fonts and padding, now that they are polished.
    settings_dialog_detail::fitNavigationPane(d->navigationPane, d->navigationList);
    // Read anew each time the dialog is shown, not just when it is built.
    d->videoOutputPage->refreshGpuAdapters();
    // The pane's width has just changed. Activating the layout works that in now, so that the size
    // hint on the next line already counts it.
    if (layout())
        layout()->activate();
    resize(size().expandedTo(minimumSizeHint()));
    placeOnParentScreen();
    raise();
    activateWindow();
    // Lets the arrow keys move through the pages right away.
    d->navigationList->setFocus(Qt::OtherFocusReason);
}

// Centres the dialog on its parent's window and then pushes it back inside the usable area of that
// window's screen. Without a parent the position is left alone.
void ControllerSettingsDialog::placeOnParentScreen()
{
    QWidget* owner = parentWidget();
    if (!owner)
        return;
    // The parent may be a widget inside a window; centring needs the whole window.
    owner = owner->window();
    QRect rect(QPoint(), size());
    rect.moveCenter(owner->frameGeometry().center());
    if (QScreen* screen = owner->screen()) {
        const QRect available = screen->availableGeometry();
        if (rect.left() < available.left())
            rect.moveLeft(available.left());
        if (rect.top() < available.top())
            rect.moveTop(available.top());
        // On a screen from 0 to 1919 a dialog 780 wide centred at 1800 would span 1411 to 2190 and
        // is moved to 1140. Right and bottom are checked last, so a dialog larger than the screen
        // keeps its lower right corner, with the close button, in view.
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

// Applies a new text size to the running program: first the fonts, then the application's style
// sheet, then the dialog's own. The scaling helpers work from the level set here, so
// setTextSizeLevel() must come before both sheets.
void ControllerSettingsDialog::applyScaledStyleSheet(int textSizeLevel)
{
    // Read before the level changes. The application font already carries the old factor, so only
    // the ratio may be applied: going from 1.0 to 1.25 turns 10 pt into 12.5, and going on to 1.5
    // multiplies by 1.2 and gives 15.
    const double previousFactor = textScaleFactor();
    setTextSizeLevel(textSizeLevel);
    const double ratio = textScaleFactor() / previousFactor;

    QFont font = QApplication::font();
    // A font set in pixels reports a point size of -1, so its pixel size is scaled instead,
    // rounded to a whole number.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * ratio);
    else
        font.setPixelSize(roundHalfAway(font.pixelSize() * ratio));
    QApplication::setFont(font);
    // Menus and menu bars can have a class font of their own, which would win over the general one
    // and keep the old size.
    QApplication::setFont(font, "QMenu");
    QApplication::setFont(font, "QMenuBar");

    // Scaled from the stored original each time, not from the sheet in use, so that repeated
    // changes do not multiply up or gather rounding errors. If none was stored, the application's
    // sheet is left as it is.
    const QVariant unscaled = qApp->property(kControllerUnscaledStyleSheetProperty);
    if (unscaled.isValid())
        setApplicationStyleSheet(*qApp, scaleStyleSheet(unscaled.toString()));
    // Setting a widget's sheet re-polishes all of the dialog, the sheet it has too.
    if (const QString sheet = settingsStyleSheet(QStringLiteral("controllerSettingsDialog")); sheet != styleSheet())
        setStyleSheet(sheet);
    // The names have a new width in the new font. If the pages need more room as well, the layout
    // request that follows widens the dialog in event().
    settings_dialog_detail::fitNavigationPane(d->navigationPane, d->navigationList);
    // Covers the windows outside this dialog too, so that widgets whose own font or sheet did not
    // change are also redrawn with the new factor.
    const QList<QWidget*> widgets = QApplication::allWidgets();
    for (QWidget* widget : widgets)
        widget->update();
}

} // namespace kelmar
