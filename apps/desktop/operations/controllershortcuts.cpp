/*
 * Ties keyboard shortcuts, menu entries and named triggers to requests on ControllerOperations.
 * Each action name has one handler in a hash; a key press goes from its QShortcut through
 * triggerAction, which sets the source word and runs the handler, and other callers can reach the
 * same handler by name. Menu entries show the keys, while window-wide QShortcut objects act on
 * them. Stored bindings are loaded before any key is assigned, and reloadBindings puts new keys on
 * the existing objects without building them again. Focus changes switch the shortcuts off while a
 * text field has the focus.
 */
#include "operations/controllershortcuts.h"

#include "operations/controlleroperations.h"
#include "operations/controllervolumeinput.h"
#include "operations/operatornotices.h"
#include "operations/shortcutsettings.h"
#include "runtime/productprofile.h"

#include <QAction>
#include <QApplication>
#include <QHash>
#include <QJsonObject>
#include <QMenu>
#include <QPointer>
#include <QSettings>
#include <QShortcut>
#include <QWidget>

#include <functional>

using namespace kelmar::shortcutSettings;

namespace kelmar {

using Op = ControllerOperations;

namespace {

// Shortcut actions that invoke one operation with no arguments. The names differ from the operations'
// names in several places, so this table, not the spelling, decides.
struct PlainMapping {
    int action;
    Op::Action operation;
};
// Each action handed to plainOperation needs a row, as nothing checks this at compile time. Names
// can mislead: TakeOnAir maps to TakeSelectedOnAir, and BgmFadeIn to BgmFadeInConfigured.
constexpr PlainMapping kPlainOperations[] = {
    {AddFile, Op::AddFilesDialog},
    {Exit, Op::Exit},
    {TakeOnAir, Op::TakeSelectedOnAir},
    {ToggleOnAirPlayback, Op::ProgramTogglePlayback},
    {LoadEdit, Op::EditLoadSelected},
    {CopyItemState, Op::CopySelectedState},
    {PasteItemState, Op::PasteSelectedState},
    {DocumentNext, Op::DocumentNext},
    {DocumentPrevious, Op::DocumentPrevious},
    {ToggleFtb, Op::ToggleFtb},
    {ToggleDsk, Op::ToggleDsk},
    {OffAir, Op::OffAir},
    {MasterFadeIn, Op::MasterFadeIn},
    {MasterFadeOut, Op::MasterFadeOut},
    {ItemFadeIn, Op::ItemFadeIn},
    {ItemFadeOut, Op::ItemFadeOut},
    {BgmFadeIn, Op::BgmFadeInConfigured},
    {BgmFadeOut, Op::BgmFadeOutConfigured},
    {EditToggleStartMode, Op::EditToggleStartMode},
    {EditToggleFadeOut, Op::EditToggleFadeOut},
    {EditReset, Op::EditReset},
    {EditSetIn, Op::EditSetIn},
    {EditSetOut, Op::EditSetOut},
    {NextOutputDisplay, Op::NextOutputDisplay},
    {PreviewCapture, Op::PreviewCapture},
    {ProgramCapture, Op::ProgramCapture},
    {TogglePfl, Op::TogglePfl},
    {OperatorTimerStart, Op::OperatorTimerStart},
    {OperatorTimerPause, Op::OperatorTimerPause},
    {OperatorTimerReset, Op::OperatorTimerReset},
    {OperatorTimerSettings, Op::OperatorTimerSettings},
    {OpenNominalEq, Op::OpenNominalEq},
    {OpenItemEq, Op::OpenItemEq},
    {OpenMasterEq, Op::OpenMasterEq},
};

Op::Action plainOperation(int action)
{
    for (const PlainMapping& mapping : kPlainOperations) {
        if (mapping.action == action)
            return mapping.operation;
    }
    // Reaching this is undefined behaviour, so extend the table before passing plainOperation a
    // new action.
    Q_UNREACHABLE();
}

// (shortcut action, bulk operation value), in registration order.
constexpr std::pair<int, int> kBulkActions[] = {{PlaylistPlayOnce, 0}, {PlaylistRepeatAll, 1}, {PlaylistShuffle, 2},
                                                {PlaylistBgmMode, 3},  {PlaylistStandardMode, 4}, {PlaylistClear, 5},
                                                {PlaylistDelete, 7},   {PlaylistUndo, 6}};
constexpr std::pair<int, int> kEndModeActions[] = {
    {EditEndStop, 0}, {EditEndPause, 1}, {EditEndRepeat, 2}, {EditEndNext, 3}};

struct NamedOperation {
    const char* name;
    Op::Action operation;
    int argument; // 0: none
};
// These names have no key of their own here; triggerAction finds them by name. An argument of 0
// stands for an empty list, so an operation that needs a real 0 cannot be listed this way.
constexpr NamedOperation kNamedOperations[] = {
    {"SelectPreviousItem", Op::SelectRelativeItem, -1}, {"SelectNextItem", Op::SelectRelativeItem, 1},
    {"RemoveSelectedItem", Op::RemoveSelectedItem, 0},  {"OpenSettings", Op::OpenSettings, 0},
    {"IncreaseItemVolume", Op::AdjustItemVolume, 10},   {"DecreaseItemVolume", Op::AdjustItemVolume, -10},
    {"IncreaseMasterVolume", Op::AdjustMasterVolume, 10}, {"DecreaseMasterVolume", Op::AdjustMasterVolume, -10},
};

// A fixed key outside the stored bindings, so applyBindings leaves it as it is.
const QKeySequence kSettingsKey(QStringLiteral("Ctrl+Alt+S"), QKeySequence::PortableText);

} // namespace

class ControllerShortcuts::Impl : public QObject {
public:
    struct ShortcutEntry {
        Action action;
        QPointer<QShortcut> shortcut;
    };
    struct MenuActionEntry {
        Action action;
        QPointer<QAction> menuAction;
    };

    Impl(QWidget* window, QWidget* playlistPanel, QWidget* programPanel, ControllerOperations* operations,
         QAction* addFilesAction, QAction* exitAction);
    ~Impl() override;

    void addShortcut(Action action, QWidget* window, std::function<void()> handler);
    void registerMenuAction(Action action, QAction* menuAction);
    QString shortcutText(Action action) const;
    void updateShortcutsForFocus(QWidget* focus);
    void applyBindings();
    bool triggerAction(const QString& name, const char* source);
    void bindOperation(Action action, Op::Action operation);
    void bindNamedOperation(const QString& name, Op::Action operation, const QVariantList& arguments);

    QJsonObject bindings;
    QPointer<QWidget> playlistPanel;
    QPointer<QWidget> programPanel;
    QList<ShortcutEntry> actionShortcuts;
    QList<MenuActionEntry> menuActions;
    // Holds the settings shortcut as well as those in actionShortcuts, because switching by focus
    // must reach both.
    QList<QPointer<QShortcut>> allShortcuts;
    // Keyed by the name in shortcutActionTable or kNamedOperations; inserting a name again
    // replaces its handler.
    QHash<QString, std::function<void()>> handlers;

private:
    void loadBindings();
    void giveHints();
    QMenu* playlistMenu() const;

    QPointer<QWidget> m_window;
    QPointer<ControllerOperations> m_operations;
};

ControllerShortcuts::Impl::Impl(QWidget* window, QWidget* playlistPanelWidget, QWidget* programPanelWidget,
                                ControllerOperations* operations, QAction* addFilesAction, QAction* exitAction)
    : playlistPanel(playlistPanelWidget), programPanel(programPanelWidget), m_window(window),
      m_operations(operations)
{
    // Comes first, because each registration below reads its keys from bindings.
    loadBindings();

    // Walks the enum by number, so every value from TakeOnAir to BgmFadeOut needs a row in
    // kPlainOperations; an action inserted between them without one runs into Q_UNREACHABLE.
    for (int action = TakeOnAir; action <= BgmFadeOut; ++action)
        bindOperation(Action(action), plainOperation(action));

    if (QMenu* menu = playlistMenu()) {
        registerMenuAction(CopyItemState, menu->findChild<QAction*>(QStringLiteral("playlistMenuCopyStateAction")));
        registerMenuAction(PasteItemState, menu->findChild<QAction*>(QStringLiteral("playlistMenuPasteStateAction")));
    }

    for (const auto& [action, bulkValue] : kBulkActions) {
        const auto operation = static_cast<PlaylistBulkOperation>(bulkValue);
        // The lambda holds a QPointer copy, so a key pressed after the operations object is gone
        // does nothing. The same pattern serves the other handlers.
        addShortcut(Action(action), window, [ops = m_operations, operation] {
            if (ops)
                ops->invokeOperationWithBulkOperation(Op::PlaylistBulk, operation);
        });
        QMenu* menu = playlistMenu();
        if (!menu)
            continue;
        for (QAction* entry : menu->actions()) {
            bool isInt = false;
            // The menu entry is found by its data, not its text: PlaylistDelete looks for 7. An
            // entry without data, such as a separator, leaves isInt false and so is not taken for
            // value 0, PlaylistPlayOnce.
            const int data = entry->data().isValid() ? entry->data().toInt(&isInt) : 0;
            if (isInt && data == bulkValue) {
                entry->setShortcuts(keySequencesForAction(bindings, Action(action)));
                menuActions.append({Action(action), entry});
                entry->setShortcutContext(Qt::WidgetShortcut);
                entry->setAutoRepeat(false);
                break;
            }
        }
    }

    for (int action : {PreviewCapture, ProgramCapture, TogglePfl, OperatorTimerStart, OperatorTimerPause,
                       OperatorTimerReset, OperatorTimerSettings, OpenNominalEq, OpenItemEq, OpenMasterEq})
        bindOperation(Action(action), plainOperation(action));

    if (window)
        registerMenuAction(OperatorTimerSettings,
                           window->findChild<QAction*>(QStringLiteral("operatorTimerSettingsAction")));
    registerMenuAction(AddFile, addFilesAction);

    for (int action : {EditToggleStartMode, EditToggleFadeOut, EditReset, EditSetIn, EditSetOut})
        bindOperation(Action(action), plainOperation(action));

    for (const auto& [action, modeValue] : kEndModeActions) {
        const auto mode = static_cast<PlaylistEndMode>(modeValue);
        addShortcut(Action(action), window, [ops = m_operations, mode] {
            if (ops)
                ops->invokeOperationWithEndMode(Op::EditEndMode, mode);
        });
    }

    if (window) {
        const QList<ShortcutActionSpec>& table = shortcutActionTable();
        // The object name is a prefix joined to the table's name for the action, and the table is
        // indexed by enum value, so both must keep the same order.
        for (int action = EditToggleStartMode; action <= EditSetOut; ++action)
            registerMenuAction(Action(action),
                               window->findChild<QAction*>(QStringLiteral("editMenu") + table[action].name));
        // Tries every action in the table; those without an onAirMenu entry drop out in
        // registerMenuAction.
        for (int action = 0; action < table.size(); ++action)
            registerMenuAction(Action(action),
                               window->findChild<QAction*>(QStringLiteral("onAirMenu") + table[action].name));
    }
    registerMenuAction(Exit, exitAction);

    for (int action : {AddFile, Exit, NextOutputDisplay})
        bindOperation(Action(action), plainOperation(action));

    for (const NamedOperation& named : kNamedOperations) {
        // SelectPreviousItem gets the list {-1} and OpenSettings an empty one.
        bindNamedOperation(QString::fromLatin1(named.name), named.operation,
                           named.argument ? QVariantList{named.argument} : QVariantList{});
    }

    if (window) {
        if (auto* settingsAction = window->findChild<QAction*>(QStringLiteral("settingsAction"))) {
            // With WidgetShortcut the menu entry shows the key without competing with the
            // window-wide shortcut below; two active owners of one key would make Qt report it as
            // ambiguous and fire neither.
            settingsAction->setShortcut(kSettingsKey);
            settingsAction->setShortcutContext(Qt::WidgetShortcut);
            settingsAction->setAutoRepeat(false);
        }
        auto* settingsShortcut = new QShortcut(window);
        settingsShortcut->setKey(kSettingsKey);
        settingsShortcut->setContext(Qt::WindowShortcut);
        settingsShortcut->setAutoRepeat(false);
        connect(settingsShortcut, &QShortcut::activated, this, [ops = m_operations] {
            if (!ops)
                return;
            // This shortcut is connected directly instead of through triggerAction, so it has to
            // name its source itself.
            OperationSourceScope scope("Shortcut");
            ops->invoke(Op::OpenSettings, {});
        });
        allShortcuts.append(settingsShortcut);

        for (int n = 1; n <= 9; ++n) {
            // The select and playlist actions alternate in the enum, two per number: for n = 3 the
            // offset is 4, so SelectItem1 + 4 selects item 3 and SelectItem1 + 5 activates
            // playlist 3.
            const int select = SelectItem1 + 2 * (n - 1);
            addShortcut(Action(select), window, [ops = m_operations, n] {
                if (ops)
                    ops->invokeOperationWithInt(Op::SelectItemNumber, n);
            });
            addShortcut(Action(select + 1), window, [ops = m_operations, n] {
                if (ops)
                    ops->invokeOperationWithInt(Op::ActivatePlaylist, n);
            });
        }
    }

    giveHints();

    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        connect(application, &QApplication::focusChanged, this,
                [this](QWidget*, QWidget* now) { updateShortcutsForFocus(now); });
    }
    // focusChanged reports only later changes, so the present focus is applied once by hand.
    updateShortcutsForFocus(QApplication::focusWidget());

    new ControllerVolumeInput(operations, window, this);
}

ControllerShortcuts::Impl::~Impl()
{
    // The shortcuts stay with the window; keep them from firing into a gone layer.
    for (const QPointer<QShortcut>& shortcut : allShortcuts) {
        if (shortcut)
            shortcut->setEnabled(false);
    }
}

void ControllerShortcuts::Impl::loadBindings()
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    QStringList dropped;
    bindings = loadShortcutBindings(settings, &dropped);
    if (!dropped.isEmpty()) {
        kelmar::OperatorNotices::instance().postWarning(QStringLiteral("Shortcut"),
                                                        TranslatableText("settings.shortcuts.stored_invalid"),
                                                        dropped.join(QStringLiteral("; ")));
    }
}

QMenu* ControllerShortcuts::Impl::playlistMenu() const
{
    return playlistPanel ? playlistPanel->findChild<QMenu*>(QStringLiteral("playlistMenu")) : nullptr;
}

void ControllerShortcuts::Impl::giveHints()
{
    // The panel is a QWidget and the hint interface a separate type, so this needs dynamic_cast;
    // it yields null for a panel that lacks the interface or is gone.
    if (auto* hints = dynamic_cast<PlaylistPanelShortcutHints*>(playlistPanel.data()))
        hints->setShortcutHints(shortcutText(LoadEdit), shortcutText(TakeOnAir));
    if (auto* hints = dynamic_cast<ProgramPanelShortcutHints*>(programPanel.data()))
        hints->setPlayPauseShortcutHint(shortcutText(ToggleOnAirPlayback));
}

void ControllerShortcuts::Impl::addShortcut(Action action, QWidget* window, std::function<void()> handler)
{
    const QString name = shortcutActionTable()[action].name;
    // Stored before the window test, so the action can still be triggered by name when there is no
    // window to own a shortcut.
    handlers.insert(name, std::move(handler));
    if (!window)
        return;
    auto* shortcut = new QShortcut(window);
    shortcut->setKeys(keySequencesForAction(bindings, action));
    actionShortcuts.append({action, shortcut});
    shortcut->setContext(Qt::WindowShortcut);
    shortcut->setAutoRepeat(false);
    // Goes through triggerAction instead of calling the handler, so the request carries the source
    // "Shortcut".
    connect(shortcut, &QShortcut::activated, this, [this, name] { triggerAction(name, "Shortcut"); });
    allShortcuts.append(shortcut);
}

void ControllerShortcuts::Impl::registerMenuAction(Action action, QAction* menuAction)
{
    if (!menuAction)
        return;
    menuAction->setShortcuts(keySequencesForAction(bindings, action));
    // Remembered for applyBindings. One action may be listed several times, once for each menu
    // that shows it.
    menuActions.append({action, menuAction});
    menuAction->setShortcutContext(Qt::WidgetShortcut);
    menuAction->setAutoRepeat(false);
}

QString ControllerShortcuts::Impl::shortcutText(Action action) const
{
    // An action with two keys gives both in native spelling, joined as in "A / B"; with no key the
    // text is empty.
    QStringList texts;
    for (const QKeySequence& key : keySequencesForAction(bindings, action))
        texts << key.toString(QKeySequence::NativeText);
    return texts.join(QStringLiteral(" / "));
}

void ControllerShortcuts::Impl::updateShortcutsForFocus(QWidget* focus)
{
    // A window-wide shortcut would take the key before the focused field sees it, so typing a
    // letter could trigger an operation. Switching covers all shortcuts at once.
    const bool enabled = !kelmar::takesTextInput(focus);
    for (const QPointer<QShortcut>& shortcut : allShortcuts) {
        if (shortcut)
            shortcut->setEnabled(enabled);
    }
}

void ControllerShortcuts::Impl::applyBindings()
{
    // Reads the file anew, then sets keys on the existing objects, so connections, handlers and
    // focus tracking stay in place.
    loadBindings();
    for (const ShortcutEntry& entry : actionShortcuts) {
        if (entry.shortcut)
            entry.shortcut->setKeys(keySequencesForAction(bindings, entry.action));
    }
    for (const MenuActionEntry& entry : menuActions) {
        if (entry.menuAction)
            entry.menuAction->setShortcuts(keySequencesForAction(bindings, entry.action));
    }
    giveHints();
    updateShortcutsForFocus(QApplication::focusWidget());
}

bool ControllerShortcuts::Impl::triggerAction(const QString& name, const char* source)
{
    // An unknown name returns false and does nothing. True means only that a handler ran, not that
    // the operation accepted the request.
    const auto it = handlers.constFind(name);
    if (it == handlers.cend())
        return false;
    // A copy keeps the function alive while it runs, even if the call changes the hash.
    const std::function<void()> handler = *it;
    OperationSourceScope scope(source);
    handler();
    return true;
}

void ControllerShortcuts::Impl::bindOperation(Action action, Op::Action operation)
{
    addShortcut(action, m_window, [ops = m_operations, operation] {
        if (ops)
            ops->invoke(operation, {});
    });
}

void ControllerShortcuts::Impl::bindNamedOperation(const QString& name, Op::Action operation,
                                                   const QVariantList& arguments)
{
    // Adds a handler without any QShortcut, with the arguments copied into it; loading new
    // bindings does not touch it.
    handlers.insert(name, [ops = m_operations, operation, arguments] {
        if (ops)
            ops->invoke(operation, arguments);
    });
}

ControllerShortcuts::ControllerShortcuts(QWidget* window, QWidget* playlistPanel, QWidget* programPanel,
                                         ControllerOperations* operations, QAction* addFilesAction,
                                         QAction* exitAction, QObject* /*viewMenuController*/)
    : d(std::make_unique<Impl>(window, playlistPanel, programPanel, operations, addFilesAction, exitAction))
{
}

// Defined here, where Impl is complete, as unique_ptr needs the full type to delete it.
ControllerShortcuts::~ControllerShortcuts() = default;

void ControllerShortcuts::reloadBindings()
{
    d->applyBindings();
}

bool ControllerShortcuts::triggerAction(const QString& name, const char* source)
{
    return d->triggerAction(name, source);
}

} // namespace kelmar
