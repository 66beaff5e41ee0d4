/*
 * Keeps the record of one switcher check and turns it into a JSON report. A start wipes the
 * session and sets it recording; events are then redacted, shortened and appended until a stop
 * freezes the list. The operator's verdicts are stored separately and can be set whether or not a
 * recording runs. All state lives in the SwitcherCheckSession the caller passes in, and the report
 * can be written at any time after the first start.
 */
#include "switchers/switchercheck.h"

#include "switchers/switchermodels.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>
#include <QSysInfo>

namespace kelmar {
namespace {

QString redacted(const SwitcherConnectionProfile& profile, QString detail)
{
    static const QRegularExpression dottedQuad(QStringLiteral("\\b(?:[0-9]{1,3}\\.){3}[0-9]{1,3}\\b"));
    // QString::replace with an empty search text would insert the marker between all characters,
    // hence the two checks for empty.
    if (!profile.password.isEmpty())
        detail.replace(profile.password, QStringLiteral("[password omitted]"));
    if (!profile.host.isEmpty())
        detail.replace(profile.host, QStringLiteral("[address omitted]"));
    detail.replace(dottedQuad, QStringLiteral("[address omitted]"));
    return detail;
}

} // namespace

const QStringList& switcherCheckStepKeys()
{
    static const QStringList keys{QStringLiteral("connection"), QStringLiteral("inputSend"),
                                  QStringLiteral("inputReceive"), QStringLiteral("fade"), QStringLiteral("reconnect")};
    return keys;
}

QString switcherCheckTimestamp()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// Replaces a running recording without a stop event. The profile is a copy, so redaction and the
// reported settings keep to the values at the start even if the controller's settings change
// later.
void startSwitcherCheckSession(SwitcherCheckSession& session, qint32 model, const SwitcherConnectionProfile& profile)
{
    session.model = model;
    session.profile = profile;
    session.startedAt = switcherCheckTimestamp();
    session.endedAt.clear();
    session.stopReason.clear();
    session.firmwareReportedByUser.clear();
    session.operatorComment.clear();
    session.operatorResults = QJsonObject();
    session.events = QJsonArray();
    session.droppedEventCount = 0;
    // Must be set before the first append, which ignores sessions that are not recording.
    session.recording = true;
    appendSwitcherCheckEvent(session, QStringLiteral("SESSION"),
                             QStringLiteral("Recording started. Operator observations are independent of protocol responses."));
}

void appendSwitcherCheckEvent(SwitcherCheckSession& session, const QString& kind, const QString& detail)
{
    if (!session.recording)
        return;
    // Redaction works on the full text, before the cut to 512 characters below; a password split
    // by the cut would no longer match and its first part would stay.
    const QString text = redacted(session.profile, detail);
    // Keeps the newest events: the 2001st removes the oldest, the list stays at 2000 and
    // droppedEventCount becomes 1.
    if (session.events.size() >= kSwitcherCheckMaxEvents) {
        session.events.removeFirst();
        ++session.droppedEventCount;
    }
    session.events.append(QJsonObject{{QStringLiteral("time"), switcherCheckTimestamp()},
                                      {QStringLiteral("kind"), kind.left(32)},
                                      {QStringLiteral("detail"), text.left(512)}});
}

// A second stop does nothing, so the first reason and end time stand. An empty reason is stored as
// empty, while the event reads "Recording stopped."
void stopSwitcherCheckSession(SwitcherCheckSession& session, const QString& reason)
{
    if (!session.recording)
        return;
    // Appended while recording is still true; after the flag falls the event would be lost.
    appendSwitcherCheckEvent(session, QStringLiteral("SESSION"),
                             reason.isEmpty() ? QStringLiteral("Recording stopped.") : reason);
    session.stopReason = reason;
    session.endedAt = switcherCheckTimestamp();
    session.recording = false;
}

void setSwitcherCheckOperatorInput(SwitcherCheckSession& session, const QString& firmware, const QJsonObject& results,
                                   const QString& comment)
{
    static const QStringList verdicts{QStringLiteral("worked"), QStringLiteral("failed"), QStringLiteral("unavailable")};
    session.firmwareReportedByUser = firmware.left(kSwitcherCheckMaxFirmware);
    session.operatorComment = comment.left(kSwitcherCheckMaxComment);
    QJsonObject stored;
    // Walks the known steps and not the given keys, so the result has an entry for each step and
    // no foreign ones. With {"fade":"worked","inputSend":"maybe"}, fade stays "worked" and the
    // other four become "not-tested".
    for (const QString& step : switcherCheckStepKeys()) {
        const QString verdict = results.value(step).toString();
        stored.insert(step, verdicts.contains(verdict) ? verdict : QStringLiteral("not-tested"));
    }
    session.operatorResults = stored;
}

// Can run during a recording; "recording" is then true and "endedAt" empty. The settings come from
// the session's profile, leaving out host, password and serial port.
QJsonObject writeSwitcherCheckReport(const SwitcherCheckSession& session)
{
    if (session.startedAt.isEmpty())
        return {};
    const SwitcherModel& model = switcherModelById(session.model);
    const SwitcherConnectionProfile& profile = session.profile;
    return QJsonObject{
        {QStringLiteral("format"), QStringLiteral("kelmar-switcher-check")},
        {QStringLiteral("version"), 1},
        {QStringLiteral("applicationVersion"), QCoreApplication::applicationVersion()},
        {QStringLiteral("implementation"), QStringLiteral("roland-trial-1")},
        {QStringLiteral("build"), QStringLiteral(__DATE__ " " __TIME__)},
        {QStringLiteral("os"), QSysInfo::prettyProductName()},
        {QStringLiteral("architecture"), QSysInfo::buildCpuArchitecture()},
        {QStringLiteral("model"), QLatin1String(model.key)},
        {QStringLiteral("modelName"), QLatin1String(model.displayName)},
        {QStringLiteral("transport"), switcherTransportName(model.transport)},
        {QStringLiteral("firmwareReportedByUser"), session.firmwareReportedByUser},
        {QStringLiteral("startedAt"), session.startedAt},
        {QStringLiteral("endedAt"), session.endedAt},
        {QStringLiteral("recording"), session.recording},
        {QStringLiteral("stopReason"), session.stopReason},
        {QStringLiteral("capabilities"),
         QJsonObject{{QStringLiteral("inputSend"), true},
                     {QStringLiteral("inputReceive"), model.inputReceive},
                     {QStringLiteral("fade"), model.fade}}},
        {QStringLiteral("settings"),
         QJsonObject{{QStringLiteral("sourceNumber"), profile.sourceNumber},
                     {QStringLiteral("tcpPort"), profile.port},
                     {QStringLiteral("baudRate"), profile.baudRate},
                     {QStringLiteral("midiDeviceId"), profile.midiDeviceId},
                     {QStringLiteral("inputSendEnabled"), profile.takeProgramWhenOnAir},
                     {QStringLiteral("inputReceiveEnabled"), profile.takeOnAirWhenProgramSelected},
                     {QStringLiteral("fadeEnabled"), profile.ftbFollowsProgram}}},
        {QStringLiteral("operatorResults"), session.operatorResults},
        {QStringLiteral("operatorComment"), session.operatorComment},
        {QStringLiteral("droppedEventCount"), session.droppedEventCount},
        {QStringLiteral("events"), session.events},
    };
}

} // namespace kelmar
