/*
 * Routes operator requests, each an Action number with a list of QVariant values, to the one
 * handler bound for that action. Binding wraps a callable in a type-erased Slot that tests owner,
 * thread and argument types before it calls, so the arrays stay uniform whatever the handler's
 * signature. The invokeWith family packs values into the list, and the stored checks demand those
 * very types, without conversion. A thread-local source word, set by a scope object, covers calls
 * made inside that scope. Handlers must be bound before the requests that need them, since an
 * empty slot calls nothing.
 */
#pragma once

#include "operations/playlistenums.h"

#include <QHash>
#include <QJsonObject>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QVariant>
#include <QVariantList>

#include <array>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

class QTimer;

namespace kelmar {

// Who is invoking on this thread: "UI" until a scope says otherwise.
extern thread_local const char* currentOperationSource;

// Sets the source word for one scope and restores the previous one, so scopes nest.
class OperationSourceScope {
public:
    // The initialiser saves the old word before the body overwrites it. Only the pointer is kept,
    // so the text must outlive the scope, as a string literal does.
    explicit OperationSourceScope(const char* source) : m_saved(currentOperationSource)
    {
        currentOperationSource = source;
    }
    ~OperationSourceScope() { currentOperationSource = m_saved; }
    OperationSourceScope(const OperationSourceScope&) = delete;
    OperationSourceScope& operator=(const OperationSourceScope&) = delete;

private:
    const char* m_saved;
};

namespace operations_detail {
// Parameter types of a callable with one non-template call operator, a function or a function pointer.
template <typename T>
struct CallableTraits : CallableTraits<decltype(&T::operator())> {};
// Matches an ordinary lambda, whose call operator is const. The decay turns a parameter such as
// const QString& into QString, the type a QVariant carries and argumentMatches compares.
template <typename C, typename R, typename... A>
struct CallableTraits<R (C::*)(A...) const> {
    using Parameters = std::tuple<std::decay_t<A>...>;
};
template <typename C, typename R, typename... A>
struct CallableTraits<R (C::*)(A...)> {
    using Parameters = std::tuple<std::decay_t<A>...>;
};
template <typename R, typename... A>
struct CallableTraits<R (*)(A...)> {
    using Parameters = std::tuple<std::decay_t<A>...>;
};
template <typename R, typename... A>
struct CallableTraits<R(A...)> {
    using Parameters = std::tuple<std::decay_t<A>...>;
};
} // namespace operations_detail

// The one road of every operator action: a fixed catalogue of actions, one bound handler each,
// numbered, checked, announced and logged requests.
class ControllerOperations : public QObject {
    Q_OBJECT
public:
    // The values index m_handlers, m_argumentChecks and m_guards, so they run from 0 without gaps
    // and Count stays last to give the array size. A new entry goes before Count; put in the
    // middle, it renumbers those after it.
    enum Action : int {
        AddFilesDialog = 0,
        AddFiles,
        Exit,
        TakeSelectedOnAir,
        OffAir,
        ProgramPlay,
        ProgramPause,
        ProgramTogglePlayback,
        ToggleFtb,
        ToggleDsk,
        DskPlay,
        DskPause,
        DocumentNext,
        DocumentPrevious,
        ProgramSeek,
        ProgramPlaybackRate,
        MasterMute,
        EditLoadSelected,
        EditPlay,
        EditPause,
        EditStop,
        EditSeek,
        EditStepFrames,
        EditJumpStart,
        EditJumpIn,
        EditJumpOut,
        EditJumpEnd,
        EditScanBackward,
        EditScanForward,
        EditScanStop,
        EditSetIn,
        EditSetOut,
        EditInTime,
        EditOutTime,
        EditStartMode,
        EditEndMode,
        EditGoto,
        EditRepeat,
        EditFadeIn,
        EditFadeOut,
        EditEndCrossfade,
        SetEditVolume,
        SetItemVolume,
        SetMasterVolume,
        AdjustEditVolume,
        AdjustItemVolume,
        AdjustMasterVolume,
        ResetEditVolume,
        ResetItemVolume,
        ResetMasterVolume,
        ItemFadeIn,
        ItemFadeOut,
        MasterFadeIn,
        MasterFadeOut,
        ActivatePlaylist,
        CreatePlaylist,
        SelectItem,
        SelectItemNumber,
        MoveItem,
        MoveItemToRow,
        TransferItem,
        RemoveItem,
        PlaylistBulk,
        CopySelectedState,
        PasteSelectedState,
        CopyItemState,
        PasteItemState,
        BgmPlay,
        BgmPause,
        BgmStop,
        BgmFadeIn,
        BgmFadeOut,
        RenamePlaylist,
        SetItemDisplayName,
        SetItemColor,
        SetItemSeparatorBelow,
        SetItemStartMode,
        SetItemEndMode,
        SetItemFadeInEnabled,
        SetItemFadeOutEnabled,
        SetItemEndCrossfadeEnabled,
        EditToggleStartMode,
        EditToggleFadeOut,
        EditReset,
        SetBgmVolume,
        AdjustBgmVolume,
        ResetBgmVolume,
        MacroCue,
        MacroTake,
        CancelMacroRequests,
        MacroItemSettings,
        MacroRuntimeSetting,
        MacroTransport,
        NextOutputDisplay,
        PreviewCapture,
        ProgramCapture,
        TogglePfl,
        OperatorTimerStart,
        OperatorTimerPause,
        OperatorTimerReset,
        OperatorTimerSettings,
        OpenNominalEq,
        OpenItemEq,
        OpenMasterEq,
        OpenSettings,
        RemoveSelectedItem,
        SelectRelativeItem,
        BgmFadeInConfigured,
        BgmFadeOutConfigured,
        Count
    };
    Q_ENUM(Action)

    enum Status : int { Invoked = 0, Rejected = 1, InvalidArguments = 2, Unavailable = 3, WrongThread = 4 };
    Q_ENUM(Status)

    struct Result {
        Status status = Invoked;
    };

    using Slot = std::function<Result(const QVariantList&)>;

    explicit ControllerOperations(QObject* parent = nullptr);
    ~ControllerOperations() override;

    Result invoke(Action action, const QVariantList& arguments);

    // Typed forms: each value travels as a QVariant of exactly its own type, in order.
    template <typename... Ts>
    Result invokeWith(Action action, Ts&&... values)
    {
        // The decayed type of each value decides the QVariant's type: a literal 5 travels as int
        // and is refused by a handler that declared qlonglong. Pass a value of the handler's own
        // type or cast it first.
        return invoke(action, QVariantList{QVariant::fromValue(std::decay_t<Ts>(std::forward<Ts>(values)))...});
    }
    template <typename... Ts>
    Result invokeWithSource(const char* source, Action action, Ts&&... values)
    {
        // The scope lives until the inner call has returned, so requests nested in that call read
        // the same source unless they open a scope of their own.
        OperationSourceScope scope(source);
        return invokeWith(action, std::forward<Ts>(values)...);
    }

    Result invokeOperationWithoutArguments(Action action) { return invoke(action, {}); }
    Result invokeOperationWithInt(Action action, int value) { return invokeWith(action, value); }
    Result invokeOperationWithBulkOperation(Action action, kelmar::PlaylistBulkOperation operation)
    {
        return invokeWith(action, operation);
    }
    Result invokeOperationWithEndMode(Action action, kelmar::PlaylistEndMode mode) { return invokeWith(action, mode); }
    Result invokeOperationWithULongLong(Action action, qulonglong value) { return invokeWith(action, value); }

    Result invokeOperationWithoutArguments(const char* source, Action action)
    {
        return invokeWithSource(source, action);
    }
    Result invokeOperationWithInt(const char* source, Action action, int value)
    {
        return invokeWithSource(source, action, value);
    }
    Result invokeOperationWithBulkOperation(const char* source, Action action, kelmar::PlaylistBulkOperation operation)
    {
        return invokeWithSource(source, action, operation);
    }
    Result invokeOperationWithEndMode(const char* source, Action action, kelmar::PlaylistEndMode mode)
    {
        return invokeWithSource(source, action, mode);
    }
    Result invokeOperationWithULongLong(const char* source, Action action, qulonglong value)
    {
        return invokeWithSource(source, action, value);
    }
    Result invokeOperationWithItemSettings(const char* source, Action action, qulonglong itemId,
                                           const QJsonObject& settings)
    {
        return invokeWithSource(source, action, itemId, settings);
    }
    // The handler has to take exactly (qulonglong, qulonglong, bool, bool, qlonglong). The two
    // flags have the same type, so swapping them passes the type check unnoticed.
    Result invokeOperationWithMacroTake(const char* source, Action action, qulonglong first, qulonglong second,
                                        bool firstFlag, bool secondFlag, qlonglong value)
    {
        return invokeWithSource(source, action, first, second, firstFlag, secondFlag, value);
    }

    // Binds the one handler of an action. The parameter types are given explicitly or taken from the
    // callable; it returns nothing, a bool or a Result. The first binding wins; the owner is not kept alive.
    template <typename... Args, typename F>
    void bind(Action action, QObject* owner, F&& handler)
    {
        // With no types given, a callable that cannot be called with no arguments has them read
        // from its signature: [](int n) binds as bindTyped<int>. One that can be called empty,
        // including a lambda whose parameters all have defaults, is bound with no arguments. A
        // generic lambda has no single signature to read, so its types must be written out.
        if constexpr (sizeof...(Args) == 0 && !std::is_invocable_v<std::decay_t<F>&>)
            bindDeduced(action, owner, std::forward<F>(handler),
                        typename kelmar::operations_detail::CallableTraits<std::decay_t<F>>::Parameters{});
        else
            bindTyped<Args...>(action, owner, std::forward<F>(handler));
    }

    // The lambda holds a raw owner pointer; that works because the Slot tests its QPointer to the
    // same owner before it calls the lambda.
    template <typename Owner, typename R, typename... Args>
    void bindMember(Action action, Owner* owner, R (Owner::*method)(Args...))
    {
        bindTyped<std::decay_t<Args>...>(action, owner,
                                         [owner, method](std::decay_t<Args>... values) -> R {
                                             return (owner->*method)(values...);
                                         });
    }
    template <typename Owner, typename R, typename... Args>
    void bindMember(Action action, Owner* owner, R (Owner::*method)(Args...) const)
    {
        bindTyped<std::decay_t<Args>...>(action, owner,
                                         [owner, method](std::decay_t<Args>... values) -> R {
                                             return (owner->*method)(values...);
                                         });
    }

    // A guard returns true to let a request through.
    template <typename... Args, typename F>
    void setGuard(Action action, QObject* owner, F&& guard)
    {
        // Chooses the parameter types by the same rule as bind. A guard declared with other types
        // than the request carries answers InvalidArguments instead of being asked.
        if constexpr (sizeof...(Args) == 0 && !std::is_invocable_v<std::decay_t<F>&>)
            guardDeduced(action, owner, std::forward<F>(guard),
                         typename kelmar::operations_detail::CallableTraits<std::decay_t<F>>::Parameters{});
        else
            guardTyped<Args...>(action, owner, std::forward<F>(guard));
    }

    void setContextProvider(std::function<QString()> provider);
    void disable();

    static bool isMergedAction(int action);
    static QString actionName(int action);
    static QString statusName(Status status);

signals:
    void operationAboutToExecute(ControllerOperations::Action action, const QVariantList& arguments,
                                 const QString& source);

private:
    struct RequestRecord {
        quint64 id = 0;
        int action = 0;
        qint64 requestedAtMs = 0;
        // Only the pointer is stored, and a record kept in m_pendingMerges can outlive the scope
        // that set it, so the source should be a string with static lifetime.
        const char* source = nullptr;
        QVariantList arguments;
        QString context;
    };
    struct PendingMerge {
        RequestRecord request;
        Result result;
        qint64 elapsedMs = 0;
    };

    // Exactly the declared type; a start or end mode must also name one of its modes.
    template <typename T>
    static bool argumentMatches(const QVariant& value)
    {
        // No conversion is tried, although QVariant could turn an int into a qlonglong. The exact
        // match is what permits the cast of constData() below and in callWith.
        if (value.metaType() != QMetaType::fromType<T>())
            return false;
        // A variant of the enum type can still hold a number that names no mode, and
        // playlistEnumFromValue then returns no value. Other types, PlaylistBulkOperation among
        // them, are tested by type alone.
        if constexpr (std::is_same_v<T, kelmar::PlaylistStartMode> || std::is_same_v<T, kelmar::PlaylistEndMode>)
            return kelmar::playlistEnumFromValue<T>(kelmar::playlistEnumValue(*static_cast<const T*>(value.constData())))
                .has_value();
        return true;
    }

    template <typename... Args>
    static bool argumentsMatch(const QVariantList& arguments)
    {
        if (arguments.size() != qsizetype(sizeof...(Args)))
            return false;
        qsizetype i = 0;
        // The fold runs left to right and stops at the first mismatch, so i keeps step with Args.
        // With no parameters it yields true, and the empty list passes.
        return (argumentMatches<Args>(arguments.at(i++)) && ...);
    }

    template <typename... Args, std::size_t... I, typename F>
    static decltype(auto) callWith(F& f, const QVariantList& arguments, std::index_sequence<I...>)
    {
        return f(*static_cast<const Args*>(arguments.at(I).constData())...);
    }

    // The tests every stored function makes before it acts: owner alive, its thread, exact types.
    template <typename... Args>
    static Result precheck(const QPointer<QObject>& owner, const QVariantList& arguments)
    {
        if (!owner)
            return {Unavailable};
        // A call from another thread is refused, not queued; the caller has to switch to the
        // owner's thread itself.
        if (owner->thread() != QThread::currentThread())
            return {WrongThread};
        if (!argumentsMatch<Args...>(arguments))
            return {InvalidArguments};
        return {Invoked};
    }

    bool canBind(int action, QObject* owner) const;

    template <typename... Args, typename F>
    void bindTyped(Action action, QObject* owner, F&& handler)
    {
        // A second binding for the same action is dropped without a word, so the handler and its
        // argument check stay a pair from one call.
        if (!canBind(action, owner) || m_handlers[action])
            return;
        using R = std::invoke_result_t<std::decay_t<F>&, const Args&...>;
        static_assert(std::is_void_v<R> || std::is_same_v<R, bool> || std::is_same_v<R, Result>,
                      "a handler returns nothing, a bool or a Result");
        QPointer<QObject> guarded(owner);
        m_argumentChecks[action] = [guarded](const QVariantList& arguments) {
            return precheck<Args...>(guarded, arguments);
        };
        // std::function copies its target, so the handler must be copyable: a lambda that captured
        // a unique_ptr will not compile here. The lambda is mutable so that handlers with a
        // non-const call operator work.
        m_handlers[action] = [guarded, f = std::decay_t<F>(std::forward<F>(handler))](
                                 const QVariantList& arguments) mutable -> Result {
            const Result checked = precheck<Args...>(guarded, arguments);
            if (checked.status != Invoked)
                return checked;
            // A void handler counts as Invoked once it returns, a bool maps true to Invoked and
            // false to Rejected, and a Result passes through unchanged.
            if constexpr (std::is_void_v<R>) {
                callWith<Args...>(f, arguments, std::index_sequence_for<Args...>{});
                return {Invoked};
            } else if constexpr (std::is_same_v<R, bool>) {
                return {callWith<Args...>(f, arguments, std::index_sequence_for<Args...>{}) ? Invoked : Rejected};
            } else {
                return callWith<Args...>(f, arguments, std::index_sequence_for<Args...>{});
            }
        };
    }
    // The tuple argument only carries the types for deduction and its values are ignored. It is
    // built as Parameters{}, so each deduced type needs a default constructor; otherwise name the
    // types in bind.
    template <typename F, typename... Args>
    void bindDeduced(Action action, QObject* owner, F&& handler, std::tuple<Args...>)
    {
        bindTyped<Args...>(action, owner, std::forward<F>(handler));
    }

    template <typename... Args, typename F>
    void guardTyped(Action action, QObject* owner, F&& guard)
    {
        if (!canBind(action, owner) || m_guards[action])
            return;
        QPointer<QObject> guarded(owner);
        m_guards[action] = [guarded, f = std::decay_t<F>(std::forward<F>(guard))](
                               const QVariantList& arguments) mutable -> Result {
            const Result checked = precheck<Args...>(guarded, arguments);
            if (checked.status != Invoked)
                return checked;
            // The guard's answer becomes a status: true gives Invoked, meaning only that the
            // request may go on, and false gives Rejected.
            return {callWith<Args...>(f, arguments, std::index_sequence_for<Args...>{}) ? Invoked : Rejected};
        };
    }
    template <typename F, typename... Args>
    void guardDeduced(Action action, QObject* owner, F&& guard, std::tuple<Args...>)
    {
        guardTyped<Args...>(action, owner, std::forward<F>(guard));
    }

    Result check(int action, const QVariantList& arguments) const;
    void startMerge(RequestRecord request, Result result, qint64 elapsedMs);
    void flushMerged(int action, const char* suffix);
    static QString requestLine(const RequestRecord& request);
    static QString resultLine(quint64 id, Result result, qint64 elapsedMs);

    std::function<QString()> m_contextProvider;
    std::array<Slot, Count> m_handlers;
    std::array<Slot, Count> m_argumentChecks;
    std::array<Slot, Count> m_guards;
    QHash<int, QTimer*> m_mergeTimers;
    bool m_enabled = true;
    // The last accepted request of each continuous action, formatted only when it is written.
    QHash<int, PendingMerge> m_pendingMerges;
};

} // namespace kelmar

// Has to stand outside the namespace, with the full type name, because it specialises a Qt
// template.
Q_DECLARE_METATYPE(kelmar::ControllerOperations::Result)
