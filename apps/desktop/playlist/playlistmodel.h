#pragma once

#include "playlist/macrodefinition.h"
#include "playlist/playlistdocument.h"
#include "playlist/playlisttypes.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>

#include <optional>

// The in-memory playlist document. Lives on the main thread; its static document checks use no
// model state and may run on any thread.
class PlaylistModel : public QObject
{
    Q_OBJECT

public:
    explicit PlaylistModel(QObject *parent = nullptr);
    ~PlaylistModel() override;

    std::optional<PlaylistItemRecord> item(quint64 id) const;

    PlaylistDocument document() const;
    bool importDocument(const PlaylistDocument &document, QString *error = nullptr,
                        const QSet<quint64> *missingItemIds = nullptr);
    QString documentId() const;
    QList<MacroDefinition> macros() const;
    bool setMacros(const QList<MacroDefinition> &macros, QString *error = nullptr);

    static bool validateDocument(const PlaylistDocument &document, QString *error);
    static std::optional<quint64> resolveNextItemId(const PlaylistDocument &document, QString *error);

signals:
    void modelReset();
    void macrosChanged();
    void bulkUndoAvailableChanged(bool available);

private:
    struct Impl;
    Impl *d;
};
