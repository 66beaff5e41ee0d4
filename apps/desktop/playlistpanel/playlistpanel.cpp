/*
 * Builds the playlist panel and wires it to the playlist model and the controller operations. The
 * constructor makes the widgets, buildUi places them, connectInputs and installViewCallbacks
 * attach the user's input, and then the rows and texts are loaded, so that order has to hold.
 * Input leaves the panel as a signal, as a call on m_operations, or in a few cases as a direct
 * write to the model. The bulk actions exist once, as actions of m_playlistMenu; the combo box
 * copies them and triggers them. An event filter on the application turns Up and Down into
 * selection moves, and item id 0 stands for no item throughout.
 */
#include "playlistpanel/playlistpanel.h"
#include "playlistpanel/playlistrowentry.h"

#include "media/playlistthumbnailstore.h"
#include "media/thumbnaildiskcache.h"
#include "operations/controlleroperations.h"
#include "panelkit/panelrules.h"
#include "playlist/playlistmodel.h"
#include "playlistpanel/playlistcontextmenu.h"
#include "playlistpanel/playlistitemdelegate.h"
#include "playlistpanel/playlistitemoperations.h"
#include "playlistpanel/playlistitemroles.h"
#include "playlistpanel/playlistitemvisuals.h"
#include "playlistpanel/playlistviewcallbacks.h"
#include "runtime/ui/controllerskins.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "services/networktimeclock.h"
#include "widgets/textroom.h"
#include "widgets/userinfobar.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace kelmar;

namespace kelmar {

namespace {
using CO = ControllerOperations;

// The bulk operations of the playlist menu, in menu order, with a separator before those marked.
struct BulkEntry {
    // Stored as an int in the data of its menu action, from where the combo box copies it. That
    // number is what ties a combo entry to its action.
    PlaylistBulkOperation operation;
    // A translation id, not a text: retranslateUi looks it up again on each language change.
    const char* key;
    bool separatorBefore;
};
// retranslateUi pairs these entries with the menu's actions by position, and buildPlaylistMenu
// creates the actions from the same table, so reordering here is enough to reorder the menu and
// the combo box.
constexpr BulkEntry kBulkEntries[] = {
    {PlaylistBulkOperation::PlayOnce, "playlist.bulk.play_once", false},
    {PlaylistBulkOperation::RepeatAll, "playlist.bulk.repeat_all", false},
    {PlaylistBulkOperation::Shuffle, "playlist.bulk.shuffle", false},
    {PlaylistBulkOperation::SetBgmMode, "playlist.bulk.bgm_mode", true},
    {PlaylistBulkOperation::ClearBgmMode, "playlist.bulk.standard_mode", false},
    {PlaylistBulkOperation::ClearPlaylist, "playlist.bulk.clear", true},
    {PlaylistBulkOperation::DeletePlaylist, "playlist.bulk.delete", false},
    {PlaylistBulkOperation::Undo, "playlist.bulk.undo", true},
};

// At least the design size, and as large as its text needs in the chosen language and text size.
QPushButton* sizedButton(QWidget* parent, const char* objectName, const QSize& size)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QLatin1String(objectName));
    // At least the design size, and as wide as its words in the text size and skin in force.
    kelmar::growFromDesignSize(button, size);
    // Inside a dialog, a button with auto default on is pressed by Enter. With both flags off,
    // Enter in the name field or a spin box cannot set off one of these buttons.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}
} // namespace

// The model may be null, and the handlers below test it before use. An operations object passed in
// is not taken over; if none is given, the panel makes its own as a child, which goes away with
// it. Both must be settled before the helper objects further down receive them.
PlaylistPanel::PlaylistPanel(PlaylistModel* model, QWidget* parent, bool createThumbnailer,
                             UserInfoCenter* userInfoCenter, bool createClock, ControllerOperations* operations)
    : QWidget(parent), m_operations(operations), m_model(model), m_userInfoCenter(userInfoCenter)
{
    m_nameEdit = new QLineEdit(this);
    m_tabBar = createPlaylistTabBar(this);
    m_listViewButton = new QToolButton(this);
    m_tileViewButton = new QToolButton(this);
    m_list = createPlaylistListWidget(this);
    m_itemCountLabel = new QLabel(this);
    m_moveUpButton = sizedButton(this, "playlistMoveUpButton", scaledSize(30, 22));
    m_moveUpButton->setText(QStringLiteral("\u25b2"));
    m_moveDownButton = sizedButton(this, "playlistMoveDownButton", scaledSize(30, 22));
    m_moveDownButton->setText(QStringLiteral("\u25bc"));
    m_deleteButton = sizedButton(this, "playlistDeleteButton", scaledSize(30, 22));
    m_deleteButton->setText(trId("playlist.delete"));
    m_playlistMenu = new QMenu(this);
    m_bulkComboBox = new QComboBox(this);
    m_bulkApplyButton = sizedButton(this, "playlistBulkApplyButton", scaledSize(56, 20));
    m_editButton = sizedButton(this, "playlistEditButton", scaledSize(100, 24));
    m_editButton->setText(trId("info.source.edit"));
    m_addButton = sizedButton(this, "playlistAddButton", scaledSize(100, 24));
    m_addButton->setText(trId("playlist.add_files"));
    m_crossfadeCheckBox = new QCheckBox(trId("playlist.crossfade"), this);
    m_crossfadeSpinBox = new QDoubleSpinBox(this);
    m_onAirButton = sizedButton(this, "playlistOnAirButton", scaledSize(100, 24));
    m_onAirButton->setText(trId("playlist.on_air"));

    // Without a clock (tests) the clock row shows the computer's time in the configured zone.
    if (createClock)
        m_clock = new NetworkTimeClock(this);
    if (!m_operations)
        m_operations = new ControllerOperations(this);

    // Made before the context menu, which is handed this object.
    m_itemOperations = new PlaylistItemOperations(m_model, m_operations, this);
    m_thumbnailStore = new PlaylistThumbnailStore(m_model, createThumbnailer, this);
    // Pictures made once are kept for the next run; a panel that makes none has none to keep.
    if (createThumbnailer)
        m_thumbnailStore->setDiskCacheFolder(ThumbnailDiskCache::defaultFolder());
    m_contextMenu = new PlaylistContextMenu(m_model, m_itemOperations, m_operations, this);
    // Captures the panel itself, so it must not be called after the panel is gone.
    m_rowFiller = [this](PlaylistRowEntry& row) { fillRow(row); };

    // Building comes before connecting. The spin box's starting value and the first filling of the
    // tabs therefore do not run the handlers from connectInputs, which would write to the model or
    // activate a playlist.
    buildUi();
    bindSelectionOperations();
    connectInputs();
    connectModelSignals();
    connect(m_itemOperations, &PlaylistItemOperations::actionBlocked, this,
            &PlaylistPanel::showBlockedActionMessage);
    connect(m_thumbnailStore, &PlaylistThumbnailStore::thumbnailChanged, this,
            [this](qulonglong itemId) { updateItemThumbnail(itemId); });
    // Scrolling, resizing and list changes coalesce into one look at the rows in view.
    m_thumbnailTimer = new QTimer(this);
    // With an interval of 0 the timer fires once the event loop gets back to it, so a burst of ten
    // scroll steps handled in one go needs one pass rather than ten.
    m_thumbnailTimer->setSingleShot(true);
    m_thumbnailTimer->setInterval(0);
    connect(m_thumbnailTimer, &QTimer::timeout, this, &PlaylistPanel::requestThumbnailsInView);
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &PlaylistPanel::scheduleThumbnailsInView);
    connect(m_list->horizontalScrollBar(), &QScrollBar::valueChanged, this,
            &PlaylistPanel::scheduleThumbnailsInView);
    // A scroll area's viewport gets resize and show events of its own; eventFilter uses them to
    // notice that other rows have come into view.
    m_list->viewport()->installEventFilter(this);

    reloadItems();
    updateItemCount();
    updateOnAirControls();
    // The bulk combo box is still empty and the title labels are blank up to here; this first call
    // fills them. It also goes over the rows, so it runs after reloadItems.
    retranslateUi();

    kelmar::useTabFocusForButtons(this);
    for (QComboBox* combo : findChildren<QComboBox*>()) {
        // Tab focus without click focus means a mouse click on the box does not move the focus to
        // it. Editable boxes are left alone because they need a click to be typed in, and boxes in
        // another window are not this panel's concern.
        if (combo->window() == window() && !combo->isEditable() && combo->focusPolicy() != Qt::NoFocus)
            combo->setFocusPolicy(Qt::TabFocus);
    }
    // Installed last, so no application event reaches handleSelectionKey while the panel is half
    // built. It sees the events of widgets outside the panel too, which is why that method checks
    // the window first.
    qApp->installEventFilter(this);
}

PlaylistPanel::~PlaylistPanel()
{
    // Done before the members and child widgets are torn down, so no further event is filtered
    // through a panel that is going away.
    qApp->removeEventFilter(this);
}

// Places the widgets the constructor made, from top to bottom, and creates the few that only need
// a place and a text. It is meant to run once, since it adds a new layout, labels and timer each
// time. Texts are left to retranslateUi, which finds some of these widgets by their object names.
void PlaylistPanel::buildUi()
{
    setObjectName(QStringLiteral("playlistPanel"));
    // A plain QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    // Its design width where the window has room; narrower, down to what its rows need, where larger
    // text widens the columns beside it, since its item rows shorten their words and the others cannot.
    setMaximumWidth(scaledPixels(664));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(this);
    const int margin = scaledPixels(12);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(scaledPixels(6));

    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(this);
    // retranslateUi looks this label up by name and uses the result directly, so the two names
    // must stay the same. The same goes for playlistNameLabel and playlistActionPanel.
    title->setObjectName(QStringLiteral("playlistTitle"));
    titleRow->addWidget(title);
    titleRow->addStretch();
    m_itemCountLabel->setObjectName(QStringLiteral("playlistItemCount"));
    titleRow->addWidget(m_itemCountLabel, 0, Qt::AlignRight | Qt::AlignVCenter);
    layout->addLayout(titleRow);

    auto* nameRow = new QHBoxLayout;
    nameRow->setContentsMargins(0, 0, 0, 0);
    nameRow->setSpacing(scaledPixels(6));
    auto* nameLabel = new QLabel(this);
    nameLabel->setObjectName(QStringLiteral("playlistNameLabel"));
    nameRow->addWidget(nameLabel);
    m_nameEdit->setObjectName(QStringLiteral("playlistNameEdit"));
    m_nameEdit->setClearButtonEnabled(true);
    nameRow->addWidget(m_nameEdit, 1);
    layout->addLayout(nameRow);

    auto* tabRow = new QHBoxLayout;
    tabRow->setContentsMargins(0, 0, 0, 0);
    tabRow->setSpacing(scaledPixels(4));
    m_tabBar->setObjectName(QStringLiteral("playlistTabs"));
    m_tabBar->setDocumentMode(true);
    m_tabBar->setDrawBase(false);
    // Tabs keep their own width instead of stretching over the row. Names are not shortened
    // either, so when the tabs do not fit, the scroll buttons give access to the rest.
    m_tabBar->setExpanding(false);
    m_tabBar->setUsesScrollButtons(true);
    m_tabBar->setElideMode(Qt::ElideNone);
    // Needed for items dragged from the list onto a tab, which arrive in the tabItemDropped
    // callback.
    m_tabBar->setAcceptDrops(true);
    m_tabBar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    tabRow->addWidget(m_tabBar, 1);
    for (QToolButton* button : {m_listViewButton, m_tileViewButton}) {
        button->setProperty("playlistViewModeButton", true);
        button->setCheckable(true);
        // Auto-exclusive buttons with the same parent act as one group: checking one unchecks the
        // other, and the checked one cannot be clicked off.
        button->setAutoExclusive(true);
        button->setAutoRaise(false);
        button->setFocusPolicy(Qt::StrongFocus);
        button->setFixedSize(scaledSize(30, 23));
        button->setIconSize(scaledSize(16, 16));
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        tabRow->addWidget(button);
    }
    m_listViewButton->setObjectName(QStringLiteral("playlistListViewButton"));
    // Matches the setTileView(false) call further down; the two have to agree on the starting
    // view.
    m_listViewButton->setChecked(true);
    m_tileViewButton->setObjectName(QStringLiteral("playlistTileViewButton"));
    refreshViewModeIcons();
    layout->addLayout(tabRow);
    // Applies the style sheet to the bar now, so that its font and style are already in force when
    // the tabs are built.
    m_tabBar->ensurePolished();
    rebuildPlaylistTabs();

    m_list->setObjectName(QStringLiteral("playlistList"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Moves by pixels rather than whole rows, so a tall row or tile can be partly in view instead
    // of jumping past.
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setIconSize(QSize(12, 12));
    m_list->setItemDelegate(playlist_view::createPlaylistItemDelegate(m_list));
    layout->addWidget(m_list, 1);
    setTileView(false);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(scaledPixels(3));
    buttonRow->addWidget(m_moveUpButton);
    buttonRow->addWidget(m_moveDownButton);
    buttonRow->addWidget(m_deleteButton);
    buttonRow->addStretch();
    m_bulkComboBox->setObjectName(QStringLiteral("playlistBulkOperationComboBox"));
    // At least the design size, and as wide and tall as its longest operation name needs in the chosen
    // language and text size.
    m_bulkComboBox->setMinimumSize(scaledSize(210, 24));
    m_bulkComboBox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_bulkComboBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    buttonRow->addWidget(m_bulkComboBox);
    buttonRow->addWidget(m_bulkApplyButton);
    layout->addLayout(buttonRow);
    // The actions have no text yet; the combo box gets its entries when retranslateUi has named
    // them.
    buildPlaylistMenu();

    if (m_userInfoCenter)
        layout->addWidget(new UserInfoBar(m_userInfoCenter, this));

    m_clockRow = new QWidget(this);
    m_clockRow->setObjectName(QStringLiteral("playlistClockRow"));
    m_clockRow->setAttribute(Qt::WA_StyledBackground);
    // As tall as the time needs in its chosen font; the title and the time stand centred as a pair.
    m_clockRow->setMinimumHeight(scaledPixels(22));
    m_clockRow->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* clockLayout = new QHBoxLayout(m_clockRow);
    clockLayout->setContentsMargins(scaledPixels(8), 0, scaledPixels(8), 0);
    clockLayout->setSpacing(scaledPixels(7));
    clockLayout->addStretch(1);
    m_clockTitle = new QLabel(m_clockRow);
    m_clockTitle->setObjectName(QStringLiteral("playlistClockTitle"));
    m_clockTitle->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_clockTitle->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    clockLayout->addWidget(m_clockTitle);
    m_currentTime = new QLabel(m_clockRow);
    m_currentTime->setObjectName(QStringLiteral("playlistCurrentTime"));
    m_currentTime->setAlignment(Qt::AlignCenter);
    m_currentTime->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont timeFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    timeFont.setPointSizeF(12 * uiScale());
    timeFont.setWeight(QFont::DemiBold);
    m_currentTime->setFont(timeFont);
    // Reserves the width of a full eight-character time, so the centred pair does not shift
    // sideways as the digits change.
    m_currentTime->setMinimumWidth(QFontMetrics(timeFont).horizontalAdvance(QStringLiteral("88:88:88")));
    m_currentTime->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    clockLayout->addWidget(m_currentTime);
    clockLayout->addStretch(1);
    layout->addWidget(m_clockRow);
    applyClockSettings();
    m_clockTimer = new QTimer(this);
    // Four looks a second: the shown second changes at most about a quarter of a second late. With
    // a tick of a whole second, small delays could add up until one second is skipped on screen.
    m_clockTimer->setInterval(250);
    connect(m_clockTimer, &QTimer::timeout, this, &PlaylistPanel::updateClock);
    m_clockTimer->start();
    // Shows the time at once instead of after the first 250 ms.
    updateClock();

    auto* actionPanel = new QWidget(this);
    actionPanel->setObjectName(QStringLiteral("playlistActionPanel"));
    actionPanel->setAttribute(Qt::WA_StyledBackground);
    actionPanel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* actions = new QHBoxLayout(actionPanel);
    actions->setContentsMargins(scaledPixels(10), scaledPixels(12), scaledPixels(10), scaledPixels(12));
    actions->setSpacing(scaledPixels(8));
    m_editButton->setParent(actionPanel);
    m_addButton->setParent(actionPanel);
    actions->addWidget(m_editButton);
    actions->addWidget(m_addButton);
    actions->addStretch();
    m_crossfadeCheckBox->setParent(actionPanel);
    m_crossfadeCheckBox->setObjectName(QStringLiteral("playlistCrossfadeCheckBox"));
    actions->addWidget(m_crossfadeCheckBox);
    m_crossfadeSpinBox->setObjectName(QStringLiteral("playlistCrossfadeDurationSpinBox"));
    m_crossfadeSpinBox->setDecimals(1);
    // In the model's unit this is 100 to 60000 ms, in steps of 100 ms. The lower end keeps a
    // duration of zero out; switching crossfade off is the check box's job.
    m_crossfadeSpinBox->setRange(0.1, 60.0);
    m_crossfadeSpinBox->setSingleStep(0.1);
    m_crossfadeSpinBox->setSuffix(QStringLiteral(" s"));
    // The model counts in milliseconds and the box in seconds: 1500 ms shows as 1.5. A value
    // beyond the range is clamped by the box, so 75000 ms would show as 60.0, and since no handler
    // is connected yet the model is not written. Without a model the box starts at 1.0.
    m_crossfadeSpinBox->setValue(m_model ? m_model->manualCrossfadeDurationMs() / 1000.0 : 1.0);
    // At least the design size, and as wide as "60.0 s" needs at the text size.
    m_crossfadeSpinBox->setMinimumSize(scaledSize(41, 24));
    m_crossfadeSpinBox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // While a number is being typed, valueChanged waits for Enter or for the focus to leave.
    // Typing 12.5 therefore stores 12.5 once, not 1 and 12 on the way.
    m_crossfadeSpinBox->setKeyboardTracking(false);
    // Moves the spin box into a new control and sets the two arrow button members, so it has to
    // run before the tab order below uses them.
    m_crossfadeDurationControl =
        createStepperControl(m_crossfadeSpinBox, QStringLiteral("playlistCrossfadeDuration"), actionPanel);
    actions->addWidget(m_crossfadeDurationControl);
    m_powerPointCueStatus = new QLabel(actionPanel);
    m_powerPointCueStatus->setObjectName(QStringLiteral("playlistPowerPointCueStatus"));
    // Takes no room in the row while it is hidden.
    m_powerPointCueStatus->hide();
    actions->addWidget(m_powerPointCueStatus);
    m_onAirButton->setParent(actionPanel);
    actions->addWidget(m_onAirButton);
    layout->addWidget(actionPanel);

    // The Tab key follows this list. setTabOrder links two widgets at a time and needs both in the
    // same window, so this comes after the widgets have been created and moved to their parents.
    QWidget* order[] = {m_nameEdit,     m_tabBar,         m_listViewButton,  m_tileViewButton,
                        m_list,         m_moveUpButton,   m_moveDownButton,  m_deleteButton,
                        m_bulkComboBox, m_bulkApplyButton, m_editButton,     m_addButton,
                        m_crossfadeCheckBox, m_crossfadeSpinBox, m_crossfadeIncreaseButton,
                        m_crossfadeDecreaseButton, m_onAirButton};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

// Replaces the spin box's built-in arrows with two separate buttons beside it, and returns the
// widget holding all three. The buttons are stored in the crossfade members, so a call for a
// second spin box would overwrite them. The object names are the base name plus Control,
// IncreaseButton and DecreaseButton.
QWidget* PlaylistPanel::createStepperControl(QDoubleSpinBox* spinBox, const QString& baseName, QWidget* parent)
{
    auto* control = new QWidget(parent);
    control->setObjectName(baseName + QStringLiteral("Control"));
    auto* row = new QHBoxLayout(control);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(scaledPixels(1));
    spinBox->setParent(control);
    spinBox->setButtonSymbols(QAbstractSpinBox::NoButtons);
    row->addWidget(spinBox);
    auto* column = new QWidget(control);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    auto makeStepButton = [&](const QString& suffix, Qt::ArrowType arrow, void (QAbstractSpinBox::*step)()) {
        auto* button = new QToolButton(column);
        button->setObjectName(baseName + suffix);
        button->setProperty("fadeDurationStepButton", true);
        button->setArrowType(arrow);
        // A held arrow starts repeating after 400 ms and then steps every 80 ms. At 0.1 s a step,
        // that moves the duration by about 1.25 s for each second it is held.
        button->setAutoRepeat(true);
        button->setAutoRepeatDelay(400);
        button->setAutoRepeatInterval(80);
        // The two arrows share the spin box's height, whatever the text size makes it.
        button->setFixedWidth(scaledPixels(18));
        button->setMinimumHeight(scaledPixels(12));
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Ignored);
        button->setFocusPolicy(Qt::StrongFocus);
        // The step goes through the spin box, so it stops at the ends of the range, and the
        // resulting valueChanged stores the new duration just as typing does.
        connect(button, &QToolButton::clicked, spinBox, step);
        columnLayout->addWidget(button);
        return button;
    };
    m_crossfadeIncreaseButton = makeStepButton(QStringLiteral("IncreaseButton"), Qt::UpArrow, &QAbstractSpinBox::stepUp);
    m_crossfadeDecreaseButton =
        makeStepButton(QStringLiteral("DecreaseButton"), Qt::DownArrow, &QAbstractSpinBox::stepDown);
    row->addWidget(column);
    // Agrees with the crossfade check box, which starts unchecked; its toggled handler switches
    // the control on and off from then on.
    control->setEnabled(false);
    return control;
}

// Creates the menu with empty texts for retranslateUi to fill. Data is set on the bulk actions
// alone: the loops that name, copy or trigger them skip an action without data, so the copy and
// paste actions and the separators must stay without it.
void PlaylistPanel::buildPlaylistMenu()
{
    m_playlistMenu->setObjectName(QStringLiteral("playlistMenu"));
    QAction* copyState = m_playlistMenu->addAction(QString());
    copyState->setObjectName(QStringLiteral("playlistMenuCopyStateAction"));
    connect(copyState, &QAction::triggered, this,
            [this] { m_operations->invokeOperationWithoutArguments("Menu", CO::CopySelectedState); });
    QAction* pasteState = m_playlistMenu->addAction(QString());
    pasteState->setObjectName(QStringLiteral("playlistMenuPasteStateAction"));
    connect(pasteState, &QAction::triggered, this,
            [this] { m_operations->invokeOperationWithoutArguments("Menu", CO::PasteSelectedState); });
    m_playlistMenu->addSeparator();
    for (const BulkEntry& entry : kBulkEntries) {
        if (entry.separatorBefore)
            m_playlistMenu->addSeparator();
        QAction* action = m_playlistMenu->addAction(QString());
        action->setData(QVariant::fromValue(int(entry.operation)));
        const PlaylistBulkOperation operation = entry.operation;
        connect(action, &QAction::triggered, this, [this, operation] {
            // Lives until the lambda returns, so it spans the slots that run directly inside the
            // emit. A queued slot would run after it has gone.
            OperationSourceScope scope("Menu");
            emit bulkOperationRequested(operation);
        });
    }
}

// Connects the widgets made and placed before. Requests that need an item are dropped when
// selectedItemId gives 0, so receivers of the move and remove signals get a real id.
void PlaylistPanel::connectInputs()
{
    connect(m_list, &QListWidget::itemSelectionChanged, this, &PlaylistPanel::handleSelectionChanged);
    connect(m_list, &QListWidget::itemClicked, this, &PlaylistPanel::handleItemClicked);
    connect(m_editButton, &QPushButton::clicked, this, &PlaylistPanel::editRequested);
    connect(m_listViewButton, &QToolButton::clicked, this, [this] { setTileView(false); });
    connect(m_tileViewButton, &QToolButton::clicked, this, [this] { setTileView(true); });
    connect(m_moveUpButton, &QPushButton::clicked, this, [this] {
        if (const quint64 id = selectedItemId())
            emit moveUpRequested(id);
    });
    connect(m_moveDownButton, &QPushButton::clicked, this, [this] {
        if (const quint64 id = selectedItemId())
            emit moveDownRequested(id);
    });
    connect(m_deleteButton, &QPushButton::clicked, this, [this] {
        if (const quint64 id = selectedItemId())
            emit removeRequested(id);
    });
    auto* deleteKey = new QShortcut(QKeySequence(Qt::Key_Delete), m_list);
    // Works while the list itself has the focus, so Delete in the name field still deletes text
    // there.
    deleteKey->setContext(Qt::WidgetShortcut);
    // Holding the key down removes one item, not one after another.
    deleteKey->setAutoRepeat(false);
    connect(deleteKey, &QShortcut::activated, this,
            [this] { m_operations->invokeOperationWithoutArguments("Shortcut", CO::RemoveSelectedItem); });
    connect(m_addButton, &QPushButton::clicked, this, &PlaylistPanel::addRequested);
    connect(m_onAirButton, &QPushButton::clicked, this, [this] {
        // Off air is requested when three things hold: toggle mode is on, there is a model, and an
        // item is on air. With toggle mode on and item 7 on air, a click asks for off air; with
        // the mode off, the same click asks for on air again.
        if (!m_onAirToggleMode || !m_model || m_model->onAirItemId() == 0)
            emit onAirRequested();
        else
            emit offAirRequested();
    });
    // toggled also fires when code checks the box, so setting it from the model comes back here
    // unless signals are blocked. The setting is stored for the active playlist.
    connect(m_crossfadeCheckBox, &QCheckBox::toggled, this, [this](bool on) {
        m_crossfadeDurationControl->setEnabled(on);
        if (m_model)
            m_model->setPlaylistManualCrossfadeEnabled(m_model->activePlaylistNumber(), on);
    });
    connect(m_crossfadeSpinBox, &QDoubleSpinBox::valueChanged, this, [this](double seconds) {
        // Many tenths have no exact binary form, so the product is rounded rather than cut off,
        // which could lose a millisecond. 2.5 s gives 2500.
        if (m_model)
            m_model->setManualCrossfadeDuration(roundHalfAway(seconds * 1000.0));
    });
    // textEdited is sent for the user's edits and not for setText, so showing another playlist's
    // name does not rename anything.
    connect(m_nameEdit, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_model)
            m_operations->invokeWith(CO::RenamePlaylist, m_model->activePlaylistNumber(), text);
    });
    // The bar has already moved the tab when this arrives, so the playlist is read at the new
    // place. When a tab goes from 0 to 2, the one now at 2 is the one that moved.
    connect(m_tabBar, &QTabBar::tabMoved, this, [this](int, int to) {
        if (m_model)
            m_model->movePlaylist(m_tabBar->playlistNumberAt(to), to);
    });
    // Qt reports index -1 when no tab is current, and that is ignored. A tab whose playlist number
    // is 0 creates a new playlist instead of activating one. The signal also comes when code
    // changes the current tab, not just on a click.
    connect(m_tabBar, &QTabBar::currentChanged, this, [this](int index) {
        if (index < 0)
            return;
        if (const int number = m_tabBar->playlistNumberAt(index))
            m_operations->invokeOperationWithInt(CO::ActivatePlaylist, number);
        else
            m_operations->invokeOperationWithoutArguments(CO::CreatePlaylist);
    });
    connect(m_bulkComboBox, &QComboBox::currentIndexChanged, this, &PlaylistPanel::updatePlaylistMenuActions);
    connect(m_playlistMenu, &QMenu::aboutToShow, this, &PlaylistPanel::updatePlaylistMenuActions);
    connect(m_bulkApplyButton, &QPushButton::clicked, this, &PlaylistPanel::applySelectedBulkOperation);
    installViewCallbacks();
}

// Gives the list and the tab bar their ways out of the widget. Neither knows the model, so the
// playlist number and the target row are filled in here where the widget cannot supply them.
void PlaylistPanel::installViewCallbacks()
{
    PlaylistViewCallbacks callbacks;
    // A drop in the list goes to the playlist on show, at the row the list worked out; without a
    // model the playlist number is 0.
    callbacks.listItemDropped = [this](quint64 itemId, int row, bool copy) {
        emit itemDropRequested(itemId, m_model ? m_model->activePlaylistNumber() : 0, row, copy);
    };
    callbacks.filesDropped = [this](const QStringList& paths) { emit filesDropped(paths); };
    callbacks.contextMenuRequested = [this](quint64 itemId, const QPoint& at) {
        m_contextMenu->showForItem(itemId, at);
    };
    callbacks.tileClicked = [this](quint64 itemId) {
        QListWidgetItem* entry = m_listItemsById.value(itemId);
        // The entry is looked up by id because the item may have left the list since the mouse was
        // pressed.
        if (!entry)
            return;
        m_list->setCurrentItem(entry);
        // onAirRequested carries no id, so the clicked tile must be the selected one before it is
        // sent. If the selection did not take, nothing goes on air, rather than some other item.
        if (selectedItemId() == itemId)
            emit onAirRequested();
    };
    // A tab has no row to point at, so the item goes to the end: a playlist of 4 items gives row
    // 4.
    callbacks.tabItemDropped = [this](quint64 itemId, int playlistNumber, bool copy) {
        emit itemDropRequested(itemId, playlistNumber, m_model ? m_model->itemCount(playlistNumber) : 0, copy);
    };
    installPlaylistViewCallbacks(m_list, m_tabBar, std::move(callbacks));
}

// Runs the choice by triggering its menu action, so the combo box and the menu share one path and
// one enabled state. The heading entry has no data and does nothing. If the action is disabled it
// is not run, but the box still returns to its heading.
void PlaylistPanel::applySelectedBulkOperation()
{
    const QVariant selected = m_bulkComboBox->currentData();
    if (!selected.isValid())
        return;
    for (QAction* action : m_playlistMenu->actions()) {
        if (action->data().isValid() && action->data() == selected && action->isEnabled()) {
            action->trigger();
            break;
        }
    }
    m_bulkComboBox->setCurrentIndex(0);
}

// Copies the texts and data of the bulk actions, so those texts must be set beforehand. The
// heading is entry 0, the separator 1, and the operations start at 2, which puts Shuffle, the
// third, at 4.
void PlaylistPanel::rebuildBulkComboBox()
{
    const QVariant chosen = m_bulkComboBox->currentData();
    // Without this, clearing and filling the box would send currentIndexChanged for states in
    // between.
    const QSignalBlocker blocker(m_bulkComboBox);
    m_bulkComboBox->clear();
    m_bulkComboBox->addItem(trId("playlist.bulk.title"));
    m_bulkComboBox->insertSeparator(1);
    for (QAction* action : m_playlistMenu->actions()) {
        if (action->data().isValid())
            m_bulkComboBox->addItem(action->text(), action->data());
    }
    // The earlier choice is found again by its data, since its text may have changed with the
    // language. No choice, or one no longer there, gives -1, which becomes 0, the heading.
    const int index = chosen.isValid() ? m_bulkComboBox->findData(chosen) : -1;
    m_bulkComboBox->setCurrentIndex(std::max(index, 0));
}

// Builds both texts around the spin box's accessible name, so it must be called after that name
// has been translated.
void PlaylistPanel::updateStepButtonTexts()
{
    const QString name = m_crossfadeSpinBox->accessibleName();
    const QString increase = fillPlaceholders(trId("edit.duration.increase.accessible"), {name});
    const QString decrease = fillPlaceholders(trId("edit.duration.decrease.accessible"), {name});
    m_crossfadeIncreaseButton->setAccessibleName(increase);
    m_crossfadeIncreaseButton->setToolTip(increase);
    m_crossfadeDecreaseButton->setAccessibleName(decrease);
    m_crossfadeDecreaseButton->setToolTip(decrease);
}

// Sets the texts again for the language in force, both at the end of construction and on a
// language change. Some steps build on earlier ones: the combo box copies the menu's texts, and
// the step buttons use the spin box's name.
void PlaylistPanel::retranslateUi()
{
    findChild<QLabel*>(QStringLiteral("playlistTitle"))->setText(trId("playlist.title"));
    findChild<QLabel*>(QStringLiteral("playlistNameLabel"))->setText(trId("playlist.name.label"));
    m_nameEdit->setAccessibleName(trId("playlist.name.accessible"));
    m_nameEdit->setPlaceholderText(trId("playlist.name.placeholder"));
    m_tabBar->setAccessibleName(trId("playlist.tabs.accessible"));

    m_listViewButton->setAccessibleName(trId("playlist.view.list"));
    m_listViewButton->setToolTip(trId("playlist.view.list"));
    m_tileViewButton->setAccessibleName(trId("playlist.view.tiles"));
    m_tileViewButton->setToolTip(trId("playlist.view.tiles.tooltip"));

    const bool tiles = m_list->viewMode() == QListView::IconMode;
    m_list->setAccessibleName(trId("playlist.items.accessible"));
    m_list->setAccessibleDescription(trId(tiles ? "playlist.tiles.description" : "playlist.list.description"));

    m_moveUpButton->setAccessibleName(trId("playlist.move_up.accessible"));
    m_moveUpButton->setToolTip(trId("playlist.move_up.tooltip"));
    m_moveDownButton->setAccessibleName(trId("playlist.move_down.accessible"));
    m_moveDownButton->setToolTip(trId("playlist.move_down.tooltip"));
    m_deleteButton->setText(trId("playlist.delete"));
    m_deleteButton->setAccessibleName(trId("playlist.delete.accessible"));
    m_deleteButton->setToolTip(trId("playlist.delete.tooltip"));

    m_playlistMenu->setTitle(trId("menu.playlist"));
    m_playlistMenu->findChild<QAction*>(QStringLiteral("playlistMenuCopyStateAction"))
        ->setText(trId("playlist.context.copy_state"));
    m_playlistMenu->findChild<QAction*>(QStringLiteral("playlistMenuPasteStateAction"))
        ->setText(trId("playlist.context.paste_state"));
    // Counts just the actions with data, so separators and the copy and paste actions do not shift
    // it. The third action with data takes kBulkEntries[2], Shuffle. Giving data to an action
    // outside the table would put the texts out of step and run past its end.
    int entry = 0;
    for (QAction* action : m_playlistMenu->actions()) {
        if (action->data().isValid())
            action->setText(trId(kBulkEntries[entry++].key));
    }

    rebuildBulkComboBox();
    m_bulkComboBox->setAccessibleName(trId("playlist.bulk.accessible"));
    m_bulkComboBox->setToolTip(trId("playlist.bulk.tooltip"));
    m_bulkApplyButton->setText(trId("common.apply"));
    m_bulkApplyButton->setAccessibleName(trId("playlist.bulk.apply.accessible"));
    m_bulkApplyButton->setToolTip(trId("playlist.bulk.apply.tooltip"));
    updatePlaylistMenuActions();

    m_editButton->setText(trId("info.source.edit"));
    m_editButton->setAccessibleName(trId("playlist.edit.accessible"));
    m_addButton->setText(trId("playlist.add_files"));
    m_addButton->setAccessibleName(trId("playlist.add.accessible"));
    m_addButton->setToolTip(trId("playlist.add.tooltip"));
    m_onAirButton->setText(trId("playlist.on_air"));
    m_onAirButton->setAccessibleName(trId("playlist.on_air.accessible"));
    m_crossfadeCheckBox->setText(trId("playlist.crossfade"));
    m_crossfadeCheckBox->setAccessibleName(trId("playlist.crossfade.accessible"));
    m_crossfadeCheckBox->setToolTip(trId("playlist.crossfade.tooltip"));
    m_crossfadeSpinBox->setAccessibleName(trId("playlist.crossfade_duration.accessible"));
    updateStepButtonTexts();

    findChild<QWidget*>(QStringLiteral("playlistActionPanel"))->setAccessibleName(trId("playlist.actions.accessible"));
    m_clockTitle->setText(trId("playlist.current_time"));
    updateClock();

    // Hints given earlier are put into the newly translated sentences; if both are empty, the
    // plain tooltips without keys are used.
    if (!m_editShortcutText.isEmpty() || !m_onAirShortcutText.isEmpty()) {
        setShortcutHints(m_editShortcutText, m_onAirShortcutText);
    } else {
        m_editButton->setToolTip(trId("playlist.edit.tooltip"));
        m_onAirButton->setToolTip(trId("playlist.on_air.tooltip"));
    }

    rebuildPlaylistTabs();
    updateItemCount();
    updateOnAirControls();

    // Rows not yet filled are skipped, as they hold no text to renew.
    for (auto it = m_listItemsById.cbegin(); it != m_listItemsById.cend(); ++it) {
        if (!it.value()->isFilled())
            continue;
        // The picture shown while there is no thumbnail is made again for the new language; a
        // stored thumbnail is left as it is. If the model no longer has the item, the picture
        // stays unchanged.
        if (!m_thumbnailStore->hasThumbnail(it.key()))
            if (const std::optional<PlaylistItemRecord> record = item(it.key()))
                it.value()->setData(ThumbnailRole, generatingThumbnail(*record));
        refreshItemText(it.key());
        refreshItemState(it.key());
    }
    m_list->viewport()->update();
}

void PlaylistPanel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    else if (event->type() == QEvent::StyleChange)
        refreshViewModeIcons();
}

// Picks the two pen colours by the skin key kept on the application. An unknown or missing key
// falls back to the first row.
void PlaylistPanel::refreshViewModeIcons()
{
    // The colour of each skin's button words, unchecked and checked: a light pattern on a light face
    // (or a green one) would not show.
    struct Pens {
        const char* skin;
        const char* off;
        const char* on;
    };
    static constexpr Pens kPens[] = {
        {"hardware", "#d7dcde", "#0d1f10"},
        {"material-dark", "#d7dcde", "#d6f5e5"},
        {"kelmar-clasic", "#141414", "#ffffff"},
    };
    const QString skin = qApp->property(kelmar::kControllerSkinKeyProperty).toString();
    const Pens* pens = &kPens[0];
    for (const Pens& row : kPens)
        if (skin == QLatin1String(row.skin))
            pens = &row;
    const QColor off(QLatin1String(pens->off));
    const QColor on(QLatin1String(pens->on));
    // Style changes can arrive without a change of skin; the icons are then already right and are
    // not drawn again.
    if (m_viewModeIconPens == std::make_pair(off, on))
        return;
    m_viewModeIconPens = {off, on};
    m_listViewButton->setIcon(viewModeIcon(false, off, on));
    m_tileViewButton->setIcon(viewModeIcon(true, off, on));
}

// Serves two filters: the one on the list's viewport, for thumbnails, and the one on the
// application, for the arrow keys. Viewport events are noted and passed on; only a key that
// handleSelectionKey has used is stopped here.
bool PlaylistPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (m_list && watched == m_list->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        scheduleThumbnailsInView();
    if ((event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)
        && handleSelectionKey(watched, event))
        return true;
    return QWidget::eventFilter(watched, event);
}

// Up and Down move the playlist selection wherever the focus is in the controller window.
bool PlaylistPanel::handleSelectionKey(QObject* watched, QEvent* event)
{
    // Key events also pass through the window object behind a widget, which is not a QWidget and
    // is skipped, so one press is not counted there. Other windows, and a hidden or disabled
    // panel, are left to themselves.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != window() || !isVisible() || !isEnabled())
        return false;
    // An open menu, combo list or modal dialog needs the arrow keys for itself.
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // Modifiers must be absent altogether, so Shift+Down passes on, as does an arrow that carries
    // the keypad modifier.
    if (key->modifiers() != Qt::NoModifier || (key->key() != Qt::Key_Up && key->key() != Qt::Key_Down))
        return false;
    event->accept();
    // Qt asks with ShortcutOverride before it looks for a shortcut. Accepting it makes the key
    // arrive as an ordinary KeyPress, and the move is made then; moving here as well would go two
    // rows for one press.
    if (event->type() == QEvent::ShortcutOverride)
        return true;
    m_operations->invokeOperationWithInt("Shortcut", CO::SelectRelativeItem, key->key() == Qt::Key_Down ? 1 : -1);
    // The focus goes to the list, so a spin box or text field that had it gives it up once the
    // selection moves.
    m_list->setFocus(Qt::OtherFocusReason);
    if (QListWidgetItem* current = m_list->currentItem())
        m_list->scrollToItem(current);
    return true;
}

// Returns 0 when nothing is selected. The list is in single selection mode, so the first selected
// entry is the one there is.
quint64 PlaylistPanel::selectedItemId() const
{
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    return selected.isEmpty() ? 0 : selected.first()->data(ItemIdRole).toULongLong();
}

std::optional<PlaylistItemRecord> PlaylistPanel::selectedItem() const
{
    return item(selectedItemId());
}

// Gives an empty result without a model, so callers test one optional instead of the model and the
// item.
std::optional<PlaylistItemRecord> PlaylistPanel::item(quint64 itemId) const
{
    return m_model ? m_model->item(itemId) : std::nullopt;
}

// Rounds the same way as the spin box handler, so both give the same number for the same value.
// Without a spin box it falls back to 1000 ms, the 1.0 s that the box shows without a model.
qint64 PlaylistPanel::crossfadeDurationMs() const
{
    return m_crossfadeSpinBox ? roundHalfAway(m_crossfadeSpinBox->value() * 1000.0) : 1000;
}

bool PlaylistPanel::isCrossfadeEnabled() const
{
    return m_crossfadeCheckBox && m_crossfadeCheckBox->isChecked();
}

// Asks the same object whose actionBlocked signal the constructor connects to
// showBlockedActionMessage.
bool PlaylistPanel::allowItemAction(quint64 itemId, PlaylistItemAction action)
{
    return m_itemOperations->allowItemAction(itemId, action);
}

void PlaylistPanel::focusAddButton()
{
    m_addButton->setFocus(Qt::OtherFocusReason);
}

void PlaylistPanel::setBulkUndoAvailable(bool available)
{
    // An unchanged value returns early, so callers may report the state as often as they like
    // without refreshing the menu.
    if (available == m_bulkUndoAvailable)
        return;
    m_bulkUndoAvailable = available;
    updatePlaylistMenuActions();
}

// The edit button shows in mode 0 and is hidden in any other mode.
void PlaylistPanel::setEditActivationMode(int mode)
{
    m_editActivationMode = mode;
    m_editButton->setVisible(mode == 0);
}

void PlaylistPanel::setOnAirToggleMode(bool enabled)
{
    // The click handler reads this flag at the time of the click, so a change takes effect without
    // reconnecting.
    m_onAirToggleMode = enabled;
    updateOnAirControls();
}

void PlaylistPanel::setPreferAudioAlbumArt(bool prefer)
{
    m_thumbnailStore->setPreferAudioAlbumArt(prefer);
}

void PlaylistPanel::setShortcutHints(const QString& editKeys, const QString& onAirKeys)
{
    // Kept so that retranslateUi can build the tooltips again in another language. Passing two
    // empty strings brings the plain tooltips back at the next language change, not at once.
    m_editShortcutText = editKeys;
    m_onAirShortcutText = onAirKeys;
    m_editButton->setToolTip(fillPlaceholders(trId("playlist.edit.shortcut_tooltip"), {editKeys}));
    m_onAirButton->setToolTip(fillPlaceholders(trId("playlist.on_air.shortcut_tooltip"), {onAirKeys}));
    updateOnAirControls();
}

void PlaylistPanel::storeThumbnail(quint64 itemId, const QImage& image, const QString& sourceKey)
{
    m_thumbnailStore->storeThumbnail(itemId, image, sourceKey);
}

} // namespace kelmar
