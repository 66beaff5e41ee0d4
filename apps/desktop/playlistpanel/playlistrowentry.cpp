#include "playlistpanel/playlistrowentry.h"

#include "playlist/playlistmodel.h"
#include "playlistpanel/playlistitemroles.h"

namespace kelmar {

PlaylistRowEntry::PlaylistRowEntry(const PlaylistModel* model, const QIcon& icon)
    : QListWidgetItem(icon, QString()), m_model(model)
{
}

QVariant PlaylistRowEntry::data(int role) const
{
    if (role != ItemNumberRole && role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return QListWidgetItem::data(role);
    // The model keeps each number current; the list's own row lookup searches the whole list once
    // rows above have moved.
    const int number = m_model ? m_model->itemNumber(QListWidgetItem::data(ItemIdRole).toULongLong()) : 0;
    if (role == ItemNumberRole)
        return number;
    const QVariant stored = QListWidgetItem::data(role);
    if (!stored.isValid())
        return stored;
    return QStringLiteral("%1  %2").arg(number).arg(stored.toString());
}

} // namespace kelmar
