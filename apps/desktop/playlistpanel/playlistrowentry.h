#pragma once

#include <QList>
#include <QListWidgetItem>

#include <functional>
#include <utility>

namespace kelmar {
class PlaylistModel;

// A list row whose number is read from the model when asked: an insertion or removal above it
// leaves the row untouched, so changing the list costs the same at any length. The display and
// accessible texts are stored without the number and carry it in front when read.
//
// A row may also be created with only its id and separator flag and have everything else written
// by a filler the first time any other role is read: loading a long playlist then formats the
// texts of the rows that are painted or asked for, not of every row. The filler's writes are
// silent (they only complete what the row already stood for); a later write replaces them through
// the list as usual.
class PlaylistRowEntry : public QListWidgetItem {
public:
    using Filler = std::function<void(PlaylistRowEntry& row)>;

    PlaylistRowEntry(const PlaylistModel* model, const QIcon& icon);

    // Leaves every role but the id, the number and the separator flag to the filler, called on the
    // first read or write of one of them; the filler outlives the row (the panel owns both).
    void fillWhenRead(const Filler* filler);
    bool isFilled() const { return m_filler == nullptr; }

    QVariant data(int role) const override;
    void setData(int role, const QVariant& value) override;

private:
    static bool isReadBeforeFilling(int role);
    void fill() const;
    QVariant stored(int role) const;

    const PlaylistModel* m_model;
    mutable const Filler* m_filler = nullptr;
    mutable bool m_filling = false;
    mutable QList<std::pair<int, QVariant>> m_filled;
};

} // namespace kelmar
