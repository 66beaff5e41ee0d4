/*
 * Builds the settings widget that offers the View menu's window choices a second time, together
 * with the output resolution. Titles and labels are copied from the controller's menus and
 * actions, and window changes go back through the controller, so menu and widget act by the same
 * code. The signal handlers share one state object, which a timer refreshes from the real windows,
 * screens and settings file while the widget is visible. Updates made by the code block the
 * signals of the controls they touch, so they are not mistaken for a user's choice. A chosen
 * resolution is only saved here; the status label compares it with the one the program started
 * with.
 */
#include "videooutput/ui/viewmenucontroller_p.h"

#include "runtime/productprofile.h"
#include "runtime/settingskeys.h"
#include "runtime/startup.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace kelmar {

namespace {

// The settings dialog's style sheet picks these labels out by their role.
void setRole(QWidget* widget, const char* role)
{
    widget->setProperty("settingsRole", QLatin1String(role));
    // Property selectors in a style sheet are evaluated when a widget is polished, so a role set
    // later needs a fresh polish to show. A widget not yet polished picks the role up by itself.
    if (widget->testAttribute(Qt::WA_WState_Polished)) {
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
    }
}

// The index is the 4K flag: 0 for false, 1 for true. The combo box items follow the same order.
const char* const kResolutionTexts[2] = {"1080p (1920 x 1080)", "4K (3840 x 2160)"};

} // namespace

// Writes the resolution; a file that cannot be written keeps its old value.
bool saveProgramOutput4kSetting(QSettings& settings, bool use4k)
{
    return writeSettingsValues(settings, {{QLatin1String(SettingsKey::ProgramOutput4k), use4k}});
}

// The state one widget's handlers share; it lives as long as the handlers that hold it.
struct VideoOutputControls {
    // Plain pointer: the controller has to outlive the container, whose timer and signal handlers
    // reach through it.
    ViewMenuController* controller = nullptr;
    QPointer<QWidget> container;
    QGroupBox* programGroup = nullptr;
    QGroupBox* controllerGroup = nullptr;
    QCheckBox* alwaysOnTop = nullptr;
    QPushButton* minimize = nullptr;
    QLabel* displayLabel = nullptr;
    QComboBox* displays = nullptr;
    QLabel* resolutionLabel = nullptr;
    QComboBox* resolution = nullptr;
    QLabel* resolutionNote = nullptr;
    QLabel* resolutionStatus = nullptr;
    QCheckBox* controllerFullScreen = nullptr;
    // The resolution in use, fixed when the widget is built; the saved one is reread from the file
    // on each update.
    bool startup4k = false;
    // Holds the result of the last save attempt, so the failure text survives the periodic refresh
    // until another choice is made.
    bool resolutionSaveFailed = false;
    // Runs parallel to the items of the display combo box. An unplugged screen turns into a null
    // entry instead of a dangling pointer.
    QList<QPointer<QScreen>> displayList;

    ViewMenuController::Impl& view() const { return *controller->d; }

    // Takes the file, not the combo box, as the truth, so after a failed save the box falls back
    // to the stored value. For example, started in 1080p with 4K chosen and saved, saved is true
    // and startup4k false: the pending text appears, naming 1080p as current. Choosing 1080p again
    // makes both equal and brings back the plain text.
    void updateOutputResolutionStatus()
    {
        bool saved = false;
        {
            QSettings settings(settingsFilePath(), QSettings::IniFormat);
            saved = readProgramOutput4kSetting(settings);
        }
        {
            // Without the blocker, setting the index would emit currentIndexChanged, whose handler
            // saves the setting and calls this method again.
            const QSignalBlocker blocker(resolution);
            resolution->setCurrentIndex(saved ? 1 : 0);
        }
        const QString current = QLatin1String(kResolutionTexts[startup4k ? 1 : 0]);
        if (resolutionSaveFailed)
            resolutionStatus->setText(trId("settings.video_output.resolution_save_failed"));
        else if (saved == startup4k)
            resolutionStatus->setText(trId("settings.video_output.resolution_current").arg(current));
        else
            resolutionStatus->setText(trId("settings.video_output.resolution_pending").arg(current));
    }

    void retranslate()
    {
        // A controller built without a menu bar has none of these menus and actions; their texts
        // then stay as they are.
        const ViewMenuController::Impl& v = view();
        if (v.programWindowMenu)
            programGroup->setTitle(v.programWindowMenu->title());
        if (v.controllerWindowMenu)
            controllerGroup->setTitle(v.controllerWindowMenu->title());
        if (v.programAlwaysOnTopAction)
            alwaysOnTop->setText(v.programAlwaysOnTopAction->text());
        if (v.programMinimizeAction)
            minimize->setText(v.programMinimizeAction->text());
        if (v.displayTargetMenu)
            displayLabel->setText(v.displayTargetMenu->title());
        if (v.controllerFullScreenAction)
            controllerFullScreen->setText(v.controllerFullScreenAction->text());
        // Has to follow the label's update above, since the accessible name is copied from it.
        displays->setAccessibleName(displayLabel->text());
        resolutionLabel->setText(trId("settings.video_output.maximum_resolution"));
        resolution->setAccessibleName(resolutionLabel->text());
        resolutionNote->setText(trId("settings.video_output.resolution_note"));
        updateOutputResolutionStatus();
    }

    void refresh()
    {
        updateOutputResolutionStatus();
        const ViewMenuController::Impl& v = view();
        {
            // Unblocked, setChecked would emit toggled and send the state just read back to the
            // windows as a command.
            const QSignalBlocker first(alwaysOnTop);
            const QSignalBlocker second(controllerFullScreen);
            // Shows what the window system reports rather than what was asked for, so a refused
            // request ends up unticked.
            alwaysOnTop->setChecked(isWindowTopMost(v.onAirWindow));
            alwaysOnTop->setEnabled(controller->alwaysOnTopAllowed());
            controllerFullScreen->setChecked(v.controllerWindow && v.controllerWindow->isFullScreen());
        }
        const QList<QScreen*> screens = QGuiApplication::screens();
        // Compares pointers and names as well as counts, so swapping one screen for another is
        // noticed although the number stays the same.
        bool same = screens.size() == displayList.size() && displays->count() == displayList.size();
        for (int i = 0; same && i < int(screens.size()); ++i)
            same = displayList.at(i) == screens.at(i) && displays->itemText(i) == screens.at(i)->name();
        const QSignalBlocker blocker(displays);
        if (!same) {
            // Rebuilt only on a real change, so an open drop-down is left alone.
            displays->clear();
            displayList.clear();
            for (QScreen* screen : screens) {
                displayList.append(screen);
                displays->addItem(screen->name());
            }
        }
        displays->setEnabled(!screens.isEmpty());
        // indexOf gives -1 when there is no ON AIR window or its screen is unknown, which leaves
        // the combo box without a selection.
        displays->setCurrentIndex(int(screens.indexOf(screenOfWidget(v.onAirWindow))));
    }
};

// The caller's parent owns the container, and the container owns every control and the timer. It
// is also the context of each connection, so destroying it drops the handlers and with them the
// shared state.
QWidget* ViewMenuController::createVideoOutputControls(QWidget* parent)
{
    auto state = std::make_shared<VideoOutputControls>();
    VideoOutputControls& s = *state;
    s.controller = this;

    auto* container = new QWidget(parent);
    container->setObjectName(QStringLiteral("videoOutputControls"));
    s.container = container;
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(scaledPixels(16));

    s.programGroup = new QGroupBox(container);
    auto* programLayout = new QVBoxLayout(s.programGroup);
    programLayout->setSpacing(scaledPixels(10));
    s.alwaysOnTop = new QCheckBox(s.programGroup);
    s.alwaysOnTop->setObjectName(QStringLiteral("videoOutputAlwaysOnTopCheckBox"));
    programLayout->addWidget(s.alwaysOnTop);
    s.minimize = new QPushButton(s.programGroup);
    s.minimize->setObjectName(QStringLiteral("videoOutputMinimizeButton"));
    programLayout->addWidget(s.minimize, 0, Qt::AlignLeft);
    s.displayLabel = new QLabel(s.programGroup);
    setRole(s.displayLabel, "fieldLabel");
    s.displays = new QComboBox(s.programGroup);
    s.displays->setObjectName(QStringLiteral("videoOutputDisplayComboBox"));
    s.displayLabel->setBuddy(s.displays);
    programLayout->addWidget(s.displayLabel);
    programLayout->addWidget(s.displays);
    s.resolutionLabel = new QLabel(s.programGroup);
    setRole(s.resolutionLabel, "fieldLabel");
    s.resolution = new QComboBox(s.programGroup);
    s.resolution->setObjectName(QStringLiteral("videoOutputResolutionComboBox"));
    // The item data is the flag that gets saved, while the item's position must match the index
    // set from the saved value.
    s.resolution->addItem(QLatin1String(kResolutionTexts[0]), false);
    s.resolution->addItem(QLatin1String(kResolutionTexts[1]), true);
    s.resolutionLabel->setBuddy(s.resolution);
    programLayout->addWidget(s.resolutionLabel);
    programLayout->addWidget(s.resolution);
    s.resolutionNote = new QLabel(s.programGroup);
    s.resolutionNote->setObjectName(QStringLiteral("videoOutputResolutionNote"));
    s.resolutionNote->setWordWrap(true);
    setRole(s.resolutionNote, "description");
    programLayout->addWidget(s.resolutionNote);
    s.resolutionStatus = new QLabel(s.programGroup);
    s.resolutionStatus->setObjectName(QStringLiteral("videoOutputResolutionStatus"));
    s.resolutionStatus->setWordWrap(true);
    setRole(s.resolutionStatus, "status");
    programLayout->addWidget(s.resolutionStatus);
    layout->addWidget(s.programGroup);

    s.controllerGroup = new QGroupBox(container);
    auto* controllerLayout = new QVBoxLayout(s.controllerGroup);
    s.controllerFullScreen = new QCheckBox(s.controllerGroup);
    s.controllerFullScreen->setObjectName(QStringLiteral("videoOutputControllerFullScreenCheckBox"));
    controllerLayout->addWidget(s.controllerFullScreen);
    layout->addWidget(s.controllerGroup);

    // The resolution the running program started with; every later widget agrees on it.
    if (qApp) {
        // The first widget pins the value on the application object if it is not there yet.
        // Reading the file each time would make a widget opened after a save take the pending
        // resolution for the running one.
        const QVariant property = qApp->property(kStartupProgramOutput4kProperty);
        if (property.isValid()) {
            s.startup4k = property.toBool();
        } else {
            QSettings settings(settingsFilePath(), QSettings::IniFormat);
            s.startup4k = readProgramOutput4kSetting(settings);
            qApp->setProperty(kStartupProgramOutput4kProperty, s.startup4k);
        }
    }

    // Connected only after the items are in: the first addItem moves the index from -1 to 0, which
    // would otherwise save 1080p over the stored choice.
    connect(s.resolution, &QComboBox::currentIndexChanged, container, [state] {
        QSettings settings(settingsFilePath(), QSettings::IniFormat);
        state->resolutionSaveFailed = !saveProgramOutput4kSetting(settings, state->resolution->currentData().toBool());
        state->updateOutputResolutionStatus();
    });
    // A menu's title change arrives through its menuAction. This is how the widget follows a
    // language change without being told of it.
    for (QAction* action : {d->programWindowMenu ? d->programWindowMenu->menuAction() : nullptr,
                            d->controllerWindowMenu ? d->controllerWindowMenu->menuAction() : nullptr,
                            d->displayTargetMenu ? d->displayTargetMenu->menuAction() : nullptr,
                            d->programAlwaysOnTopAction.data(), d->programMinimizeAction.data(),
                            d->controllerFullScreenAction.data()}) {
        if (action)
            connect(action, &QAction::changed, container, [state] { state->retranslate(); });
    }
    s.retranslate();
    // The closing refresh puts the tick back to the window's real state if the request was turned
    // down.
    connect(s.alwaysOnTop, &QCheckBox::toggled, container, [this, state](bool checked) {
        setOnAirWindowAlwaysOnTop(checked);
        syncWindowActions();
        state->refresh();
    });
    connect(s.minimize, &QPushButton::clicked, container, [this] { minimizeOnAirWindow(); });
    connect(s.controllerFullScreen, &QCheckBox::toggled, container, [this, state](bool checked) {
        setControllerFullScreen(checked);
        syncWindowActions();
        state->refresh();
    });
    // activated comes only from the user, and also when the current entry is picked again, which
    // places the window anew. The checks cover a screen removed since the list was built.
    connect(s.displays, &QComboBox::activated, container, [this, state](int index) {
        if (index >= 0 && index < int(state->displayList.size()) && state->displayList.at(index))
            moveOnAirWindowToDisplay(state->displayList.at(index));
        state->refresh();
    });
    auto* refreshTimer = new QTimer(container);
    // Polling picks up changes that reach the widget by no signal, such as a new value in the
    // settings file; a hidden widget skips the work.
    refreshTimer->setInterval(250);
    connect(refreshTimer, &QTimer::timeout, container, [state] {
        if (state->container && state->container->isVisible())
            state->refresh();
    });
    refreshTimer->start();
    // Fills the controls at once instead of leaving them empty until the first tick.
    s.refresh();
    return container;
}

} // namespace kelmar
