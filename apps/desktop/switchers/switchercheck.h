#pragma once

#include "switchers/switcherprofile.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace kelmar {

// One switcher check: a bounded, redacted list of protocol and controller events while a
// recording runs, and what the operator reported of the five steps. Main thread only.
struct SwitcherCheckSession {
    bool recording = false;
    qint32 model = 0;
    // Its host and password serve only to redact event details; the serial port is never reported.
    SwitcherConnectionProfile profile;
    QString startedAt; // empty: no session
    QString endedAt;
    QString stopReason;
    QString firmwareReportedByUser;
    QString operatorComment;
    QJsonObject operatorResults;
    QJsonArray events;
    qint32 droppedEventCount = 0;
};

inline constexpr int kSwitcherCheckMaxEvents = 2000;
inline constexpr int kSwitcherCheckMaxFirmware = 80;
inline constexpr int kSwitcherCheckMaxComment = 4096;

// The five steps in report order ("connection", "inputSend", "inputReceive", "fade", "reconnect").
const QStringList& switcherCheckStepKeys();

// Now in UTC, "yyyy-MM-ddTHH:mm:ss.zzzZ".
QString switcherCheckTimestamp();

// Starts or restarts a recording: everything recorded or reported before is dropped.
void startSwitcherCheckSession(SwitcherCheckSession& session, qint32 model, const SwitcherConnectionProfile& profile);
// Records one event while a recording runs; the password, the host and any dotted quad are
// replaced in the detail first.
void appendSwitcherCheckEvent(SwitcherCheckSession& session, const QString& kind, const QString& detail);
void stopSwitcherCheckSession(SwitcherCheckSession& session, const QString& reason);
void setSwitcherCheckOperatorInput(SwitcherCheckSession& session, const QString& firmware, const QJsonObject& results,
                                   const QString& comment);
// The "kelmar-switcher-check" version 1 report; an empty object before the first start.
QJsonObject writeSwitcherCheckReport(const SwitcherCheckSession& session);

} // namespace kelmar
