#pragma once

#include "playlist/macrodefinition.h"
#include "playlist/playlisttypes.h"

#include <QSet>
#include <QStringList>

namespace kelmar {

bool validateMacros(const QList<MacroDefinition> &macros, QString *error);
bool validateRuntimeSetting(const MacroStep &step, QString *error);
// Problems of step targets against one document; ids compare as UUIDs, not as spellings.
QStringList checkMacroTargets(const QList<MacroDefinition> &macros, const QString &documentId,
                              const QSet<quint64> &itemIds);
bool readItemSettingsPatch(const PlaylistItemSettings &base, const QJsonObject &patch,
                           PlaylistItemSettings *out, QString *error, bool checkConsistency);
bool applyItemSettingsPatch(const PlaylistItemSettings &base, const QJsonObject &patch,
                            PlaylistItemSettings *out, QString *error);

} // namespace kelmar
