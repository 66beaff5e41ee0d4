#pragma once

#include "videooutput/operatormonitorsettings.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace kelmar {

// What the operator monitor draws around the picture, as one compact JSON object: "title",
// "screen", "information", "fields", "timer" and "cue".
inline constexpr int kOperatorMonitorFieldMaxLength = 1024;
inline constexpr int kOperatorMonitorCueMaxLength = 500;

// The first units of the text, one fewer where the cut would split a surrogate pair.
QString cutTextAt(const QString& text, int maxUnits);
// The cue as stored: cut to its length, then trimmed.
QString operatorCueText(const QString& text);

// values: the provider's list in field order ("remaining", "file", "modes", "rate", "pages").
QJsonObject buildOperatorMonitorPresentation(const OperatorMonitorSettings& settings, const QStringList& values,
                                             const QJsonObject& timer, const QString& cue, const QString& title);

} // namespace kelmar
