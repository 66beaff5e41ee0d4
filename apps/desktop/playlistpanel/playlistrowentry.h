#pragma once

#include <QListWidgetItem>

class PlaylistModel;

namespace kelmar {

// A list row whose number is read from the model when asked: an insertion or removal above it
// leaves the row untouched, so changing the list costs the same at any length. The display and
// accessible texts are stored without the number and carry it in front when read.
class PlaylistRowEntry : public QListWidgetItem {
public:
    PlaylistRowEntry(const PlaylistModel* model, const QIcon& icon);

    QVariant data(int role) const override;

private:
    const PlaylistModel* m_model;
};

} // namespace kelmar
