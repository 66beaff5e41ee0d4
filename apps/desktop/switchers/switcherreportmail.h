#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUrl>

namespace kelmar {

// The verdict words of the five check steps, in box order: "not-tested", "worked", "failed",
// "unavailable", with their text ids.
struct SwitcherCheckVerdict {
    const char* word;
    const char* textId;
};
const QList<SwitcherCheckVerdict>& switcherCheckVerdicts();
// The caption text ids of the five steps, in report order.
const QList<const char*>& switcherCheckStepTextIds();

// A check report as the files hold it: indented JSON.
QByteArray switcherReportBytes(const QJsonObject& report);

// The documents folder, else the application's local data folder, joined with
// "KELMAR/SwitcherReports"; empty when neither base folder exists.
QString switcherReportFolder();
// "kelmar-switcher-<model>-yyyyMMdd-hhmmss.json", proposed by Save.
QString switcherReportSaveName(const QJsonObject& report, const QDateTime& localTime);
// "kelmar-switcher-<model>-yyyyMMdd-hhmmss-zzz-<8 random hex digits>.json", written by Send.
QString switcherReportSendName(const QJsonObject& report, const QDateTime& localTime);

// The mail to the support desk, in the current UI language. The body's lines are joined with
// CR LF and end without one.
QString buildMailSubject(const QJsonObject& report);
QString buildMailBody(const QJsonObject& report, const QString& attachmentPath, bool includeComment);
// "mailto:" with the subject and the body without the operator comment, every byte but the
// unreserved ones percent-encoded.
QUrl buildMailtoUrl(const QJsonObject& report, const QString& attachmentPath);

} // namespace kelmar
