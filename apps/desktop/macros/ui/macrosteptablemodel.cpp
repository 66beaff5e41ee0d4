/*
 * Turns macro steps into table cells and operator texts in Japanese or English, and lets the table
 * itself switch steps on or off and reorder them. Free functions name kinds, run states, playlists
 * and items, and data() combines them with the run fields. Those fields are public and written
 * without any signal, so refreshAll() has to follow a change to them or to the language. A drag
 * runs from mimeData(), which records the source row, to dropMimeData(), which moves the step.
 * Both kinds of edit are refused while runnerActive is set and otherwise end in the `changed`
 * callback.
 */
#include "macros/ui/macrosteptablemodel.h"

#include "macros/macrorunner.h"
#include "playlist/playlistmodel.h"
#include "runtime/uilanguage.h"

#include <QFileInfo>
#include <QLocale>
#include <QMimeData>
#include <QUuid>

namespace kelmar {

namespace {

QString text(bool japanese, const char *id)
{
    return kelmar::trIdIn(japanese ? kelmar::UiLanguage::Japanese : kelmar::UiLanguage::English, id);
}

// Indexed by the numeric value of MacroStepType, so the entries must stay in the enum's order.
constexpr const char *kKindNames[] = {
    "macro.kind.cue",          "macro.kind.take",      "macro.kind.wait_until",
    "macro.kind.delay",        "macro.kind.item_settings", "macro.kind.runtime_setting",
    "macro.kind.transport",    "macro.kind.manual_wait", "macro.kind.note",
};

// Indexed by the runner's state number; a new state needs its name at the matching position, or it
// shows as empty.
constexpr const char *kStateNames[] = {
    "macro.state.stopped", "macro.state.running",   "macro.state.waiting",
    "macro.state.paused",  "macro.state.completed", "macro.state.error",
};

constexpr const char *kHeaders[StepTableModel::kColumnCount] = {
    "macro.column.number", "macro.column.enabled", "macro.step.action",
    "macro.column.target", "macro.column.details", "macro.column.state",
};

// printf's %g (six significant digits), whatever the locale.
QString generalNumber(double value)
{
    return QString::number(value, 'g', 6);
}

} // namespace

const QList<MacroStepType> &macroStepKinds()
{
    static const QList<MacroStepType> kinds = {
        MacroStepType::Cue,          MacroStepType::Take,           MacroStepType::WaitUntil,
        MacroStepType::Delay,        MacroStepType::ItemSettings,   MacroStepType::RuntimeSetting,
        MacroStepType::Transport,    MacroStepType::ManualWait,     MacroStepType::Note,
    };
    return kinds;
}

bool macroStepHasTarget(MacroStepType kind)
{
    return kind == MacroStepType::Cue || kind == MacroStepType::Take || kind == MacroStepType::ItemSettings;
}

QString macroStepKindName(MacroStepType kind, bool japanese)
{
    const auto value = static_cast<qint32>(kind);
    if (value < 0 || value >= qint32(std::size(kKindNames)))
        return QString();
    return text(japanese, kKindNames[value]);
}

QString macroRunStateName(int state, bool japanese)
{
    if (state < 0 || state >= int(std::size(kStateNames)))
        return QString();
    return text(japanese, kStateNames[state]);
}

namespace {

// A threshold on UTF-16 units, not a script test: kana, kanji and full-width forms count, but so
// do Hangul and surrogate halves. The em dash lies below it.
bool hasJapanese(QStringView text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x3000)
            return true;
    return false;
}

// The two sides are tested differently: the Japanese half needs just one such character and may
// contain Latin words, while the other half must have none and must not be blank.
bool hasJapaneseOrLatinOnly(QStringView text, bool wantJapanese)
{
    if (wantJapanese)
        return hasJapanese(text);
    return !hasJapanese(text) && !text.trimmed().isEmpty();
}

QString pairHalf(const QString &part, bool japanese)
{
    static const QLatin1String separator(" / ");
    // The first " / " with Japanese before it and only Latin words after it splits the pair.
    for (qsizetype at = part.indexOf(separator); at >= 0; at = part.indexOf(separator, at + 1)) {
        // In "視 / 聴 / Audio" the first separator fails because its right side still holds
        // Japanese; the second gives "視 / 聴" and "Audio".
        const QStringView left = QStringView(part).left(at);
        const QStringView right = QStringView(part).mid(at + separator.size());
        if (hasJapaneseOrLatinOnly(left, true) && hasJapaneseOrLatinOnly(right, false))
            return (japanese ? left : right).trimmed().toString();
    }
    return part;
}

} // namespace

QString macroTextInLanguage(const QString &bilingual, bool japanese)
{
    QStringList lines = bilingual.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        // Each part must be split off before pairing. "実行中 / Running — 待機 / Waiting" becomes
        // "Running — Waiting" in English; taken whole, it would split at the last " / " and leave
        // only "Waiting".
        QStringList parts = line.split(QStringLiteral(" \u2014 "));
        for (QString &part : parts)
            part = pairHalf(part, japanese);
        line = parts.join(QStringLiteral(" \u2014 "));
    }
    return lines.join(QLatin1Char('\n'));
}

QString formatMacroDateTime(const QDateTime &dateTime)
{
    if (!dateTime.isValid())
        return QString();
    return QLocale().toString(dateTime, QLocale::ShortFormat) + QLatin1Char(' ')
        + dateTime.timeZoneAbbreviation();
}

QString macroPlaylistLabel(const PlaylistModel *model, int playlistNumber, bool japanese)
{
    const QString name = model ? model->playlistName(playlistNumber) : QString();
    if (!name.trimmed().isEmpty())
        return name;
    return text(japanese, "macro.target.playlist").arg(playlistNumber);
}

QString macroTargetLabel(const PlaylistModel *model, quint64 itemId, bool japanese)
{
    if (itemId == 0)
        return text(japanese, "macro.target.none");
    const std::optional<PlaylistItemRecord> item = model ? model->item(itemId) : std::nullopt;
    // A null model ends here too, so a step keeps showing its item id when the item can't be
    // looked up.
    if (!item)
        return text(japanese, "macro.target.missing").arg(itemId);
    const QString name = item->displayName.isEmpty() ? QFileInfo(item->filePath).fileName() : item->displayName;
    return QStringLiteral("%1 / %2 / %3")
        .arg(macroPlaylistLabel(model, item->playlistNumber, japanese))
        .arg(item->number)
        .arg(name);
}

// The random id marks drags that began in this model instance, so dropMimeData can turn away rows
// dragged from another one.
StepTableModel::StepTableModel(PlaylistModel *playlistModel, QObject *parent)
    : QAbstractTableModel(parent),
      playlistModel(playlistModel),
      dragSourceId(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

StepTableModel::~StepTableModel() = default;

void StepTableModel::setSteps(const QList<MacroStep> &newSteps)
{
    beginResetModel();
    steps = newSteps;
    endResetModel();
}

void StepTableModel::refreshAll()
{
    // An empty list has no valid corner indexes to report. The empty role list means that every
    // role may have changed.
    if (!steps.isEmpty())
        emit dataChanged(index(0, 0), index(int(steps.size()) - 1, kColumnCount - 1), {});
    // The header texts depend on the language as well, so they are announced even when there are
    // no rows.
    emit headerDataChanged(Qt::Horizontal, 0, kColumnCount - 1);
}

int StepTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(steps.size());
}

int StepTableModel::columnCount(const QModelIndex &) const
{
    return kColumnCount;
}

QString StepTableModel::details(const MacroStep &step) const
{
    switch (step.type) {
    case MacroStepType::Take: {
        // The duration is stored in milliseconds and shown in seconds: 1500 appears as 1.5,
        // without trailing zeros.
        QString transition = step.crossfade
            ? text(japanese, "macro.details.crossfade").arg(generalNumber(step.crossfadeDurationMs / 1000.0))
            : text(japanese, "macro.transition.cut");
        if (step.requireReady)
            transition += text(japanese, "macro.details.ready_required");
        return transition;
    }
    case MacroStepType::WaitUntil:
        return formatMacroDateTime(step.scheduledAt);
    case MacroStepType::Delay:
        // Always three decimals, in the default locale's format: 2500 ms reads "2.500 s" with an
        // English locale.
        return QLocale().toString(step.durationMs / 1000.0, 'f', 3) + QStringLiteral(" s");
    case MacroStepType::ItemSettings:
        return text(japanese, "macro.details.settings_count").arg(step.settingsPatch.size());
    case MacroStepType::RuntimeSetting:
        return step.operation + QStringLiteral(" = %1").arg(generalNumber(step.value));
    case MacroStepType::Transport:
        return step.operation;
    default:
        return step.label;
    }
}

// The order of the tests decides the text: disabled wins over any progress, and progress counts
// only if the runner's macro is the one shown. With runnerStepIndex 2, rows 0 and 1 are done, row
// 2 shows the runner's text and row 3 stays blank; once the state is Completed, the later rows are
// done too.
QVariant StepTableModel::stateCell(int row) const
{
    if (!steps.at(row).enabled)
        return text(japanese, "macro.state.disabled");
    if (runnerMacroId != shownMacroId)
        return QVariant();
    if (row == runnerStepIndex)
        return runnerStateText;
    if (row < runnerStepIndex || runnerState == MacroRunner::Completed)
        return text(japanese, "macro.state.done");
    return QVariant();
}

QVariant StepTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.column() < 0 || index.row() >= steps.size())
        return QVariant();
    const MacroStep &step = steps.at(index.row());
    // The enabled column answers only this role; its display text falls through to the empty
    // default, so the cell shows a bare check box.
    if (index.column() == EnabledColumn && role == Qt::CheckStateRole)
        return step.enabled ? Qt::Checked : Qt::Unchecked;
    // The tooltip repeats the cell's text, which keeps a clipped cell readable.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return QVariant();
    switch (index.column()) {
    case NumberColumn:
        return index.row() + 1;
    case ActionColumn:
        return macroStepKindName(step.type, japanese);
    case TargetColumn:
        return macroStepHasTarget(step.type) ? macroTargetLabel(playlistModel, step.itemId, japanese) : QString();
    case DetailsColumn:
        return details(step);
    case StateColumn:
        return stateCell(index.row());
    default:
        return QVariant();
    }
}

bool StepTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (runnerActive || !index.isValid() || index.row() >= steps.size() || index.column() != EnabledColumn
        || role != Qt::CheckStateRole)
        return false;
    // Stored before `changed` is called, so the callback already sees the new flag.
    steps[index.row()].enabled = value.toInt() == Qt::Checked;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    if (changed)
        changed();
    return true;
}

QVariant StepTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    if (section < 0 || section >= kColumnCount)
        return QString();
    return text(japanese, kHeaders[section]);
}

QStringList StepTableModel::mimeTypes() const
{
    return {QString::fromLatin1(kMimeType)};
}

// The payload is the source id, a colon and the row, such as "<id>:2". Selecting a whole row
// yields one index per column, so the first index is enough. The caller owns the returned object.
QMimeData *StepTableModel::mimeData(const QModelIndexList &indexes) const
{
    auto *mime = new QMimeData;
    if (!indexes.isEmpty())
        mime->setData(QString::fromLatin1(kMimeType),
                      dragSourceId.toUtf8() + ':' + QByteArray::number(indexes.first().row()));
    return mime;
}

bool StepTableModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                                  const QModelIndex &parent)
{
    if (runnerActive || action != Qt::MoveAction || !data)
        return false;
    // The view passes the column under the cursor; a row moves whichever column it is dropped on.
    Q_UNUSED(column);
    // A valid parent means a drop onto a cell; only drops between rows or into the free space move
    // a step.
    if (parent.isValid())
        return false;
    const QList<QByteArray> parts = data->data(QString::fromLatin1(kMimeType)).split(':');
    // A UUID contains no colon, so a payload from this model splits into exactly two parts;
    // missing data gives one empty part and is refused.
    if (parts.size() != 2 || parts.at(0) != dragSourceId.toUtf8())
        return false;
    bool ok = false;
    const int source = parts.at(1).toInt(&ok);
    const int count = int(steps.size());
    if (!ok || source < 0 || source >= count)
        return false;
    // Qt passes -1 for a drop into the space outside the rows, which here means the end of the
    // list.
    if (row < 0)
        row = count;
    // The gaps directly before and after the source leave the order unchanged, and beginMoveRows
    // refuses them, so they must not reach it.
    if (row > count || row == source || row == source + 1)
        return false;
    // `row` is a gap counted while the source is still in place. Moving row 1 to gap 4 ends at
    // index 3, since the rows between shift up; moving row 3 to gap 1 ends at 1. beginMoveRows
    // expects the gap, QList::move the final index.
    const int destination = row > source ? row - 1 : row;
    beginMoveRows(QModelIndex(), source, source, QModelIndex(), row);
    steps.move(source, destination);
    endMoveRows();
    // Called only after endMoveRows, so both callbacks find the model consistent; `moved` then
    // receives the step's final row.
    if (changed)
        changed();
    if (moved)
        moved(destination);
    return true;
}

Qt::DropActions StepTableModel::supportedDropActions() const
{
    return Qt::MoveAction;
}

Qt::DropActions StepTableModel::supportedDragActions() const
{
    return Qt::MoveAction;
}

Qt::ItemFlags StepTableModel::flags(const QModelIndex &index) const
{
    // The invalid index stands for the space between and around the rows. Only it accepts drops,
    // so a step lands between others and not on a cell.
    if (!index.isValid())
        return runnerActive ? Qt::NoItemFlags : Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    // During a run the rows stay selectable, but can be neither dragged nor checked.
    if (!runnerActive) {
        flags |= Qt::ItemIsDragEnabled;
        if (index.column() == EnabledColumn)
            flags |= Qt::ItemIsUserCheckable;
    }
    return flags;
}

} // namespace kelmar
