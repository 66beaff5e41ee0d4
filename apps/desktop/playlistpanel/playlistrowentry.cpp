#include "playlistpanel/playlistrowentry.h"

#include "playlist/playlistmodel.h"
#include "playlistpanel/playlistitemroles.h"

#include <utility>

namespace kelmar {

namespace {
int storedRole(int role)
{
    return role == Qt::EditRole ? Qt::DisplayRole : role;
}
} // namespace

PlaylistRowEntry::PlaylistRowEntry(const PlaylistModel* model, const QIcon& icon)
    : QListWidgetItem(icon, QString()), m_model(model)
{
}

void PlaylistRowEntry::fillWhenRead(const Filler* filler)
{
    m_filler = filler;
}

// What the list reads while laying out and the panel while finding rows, which need no texts.
bool PlaylistRowEntry::isReadBeforeFilling(int role)
{
    return role == ItemIdRole || role == ItemNumberRole || role == SeparatorBelowRole || role == Qt::SizeHintRole;
}

void PlaylistRowEntry::fill() const
{
    const Filler* filler = std::exchange(m_filler, nullptr);
    m_filling = true;
    (*filler)(const_cast<PlaylistRowEntry&>(*this));
    m_filling = false;
}

QVariant PlaylistRowEntry::stored(int role) const
{
    role = storedRole(role);
    for (const auto& [filledRole, value] : m_filled) {
        if (filledRole == role)
            return value;
    }
    return QListWidgetItem::data(role);
}

QVariant PlaylistRowEntry::data(int role) const
{
    if (m_filler && !isReadBeforeFilling(role))
        fill();
    if (role != ItemNumberRole && role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return stored(role);
    // The model keeps each number current; the list's own row lookup searches the whole list once
    // rows above have moved.
    const int number = m_model ? m_model->itemNumber(QListWidgetItem::data(ItemIdRole).toULongLong()) : 0;
    if (role == ItemNumberRole)
        return number;
    const QVariant value = stored(role);
    if (!value.isValid())
        return value;
    return QStringLiteral("%1  %2").arg(number).arg(value.toString());
}

void PlaylistRowEntry::setData(int role, const QVariant& value)
{
    role = storedRole(role);
    if (m_filling) {
        for (auto& [filledRole, filledValue] : m_filled) {
            if (filledRole == role) {
                filledValue = value;
                return;
            }
        }
        m_filled.append({role, value});
        return;
    }
    // A write completes the row first, so it is never left half filled; the written value then
    // replaces the filled one through the list, which repaints the row.
    if (m_filler && !isReadBeforeFilling(role))
        fill();
    m_filled.removeIf([role](const std::pair<int, QVariant>& filled) { return filled.first == role; });
    QListWidgetItem::setData(role, value);
}

} // namespace kelmar
