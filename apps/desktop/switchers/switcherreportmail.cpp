/*
 * Turns the JSON report of a switcher check into what is saved and mailed: the file's bytes,
 * folder and names, and the mail's subject, body and mailto link. Everything is read from the
 * report by member name, and a missing member becomes empty text or the "not tested" verdict
 * instead of an error. The link is assembled from the subject and body functions, so a change to
 * either wording shows up there too.
 */
#include "switchers/switcherreportmail.h"

#include "runtime/uilanguage.h"
#include "switchers/switchercheck.h"
#include "switchers/switchersupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QUuid>

namespace kelmar {
namespace {

QString reportNameStem(const QJsonObject& report, const QDateTime& localTime, const QString& format)
{
    return QStringLiteral("kelmar-switcher-") + report.value(QStringLiteral("model")).toString() + QLatin1Char('-')
           + localTime.toString(format);
}

// A word without a row, including the empty text of a missing result, gives the first verdict.
// "not-tested" must therefore stay first in switcherCheckVerdicts.
QString verdictText(const QString& word)
{
    for (const SwitcherCheckVerdict& verdict : switcherCheckVerdicts()) {
        if (word == QLatin1String(verdict.word))
            return trId(verdict.textId);
    }
    return trId(switcherCheckVerdicts().first().textId);
}

} // namespace

const QList<SwitcherCheckVerdict>& switcherCheckVerdicts()
{
    static const QList<SwitcherCheckVerdict> verdicts{{"not-tested", "switcher.check.not_tested"},
                                                      {"worked", "switcher.check.worked"},
                                                      {"failed", "switcher.check.failed"},
                                                      {"unavailable", "switcher.check.unavailable"}};
    return verdicts;
}

// Matched by position with switcherCheckStepKeys(): the mail body takes the text of step i from
// entry i. Both lists need the same order, and this one must not be the shorter, because at() does
// not accept an index past the end.
const QList<const char*>& switcherCheckStepTextIds()
{
    static const QList<const char*> ids{"switcher.check.connection", "switcher.check.send", "switcher.check.receive",
                                        "switcher.check.fade", "switcher.check.reconnect"};
    return ids;
}

QByteArray switcherReportBytes(const QJsonObject& report)
{
    return QJsonDocument(report).toJson(QJsonDocument::Indented);
}

// Prefers the documents folder and falls back to the application's local data. The base must
// already exist as a directory, but the report folder beneath it is not created here. Empty when
// neither base is usable, so the caller has to test for that.
QString switcherReportFolder()
{
    for (const QStandardPaths::StandardLocation location :
         {QStandardPaths::DocumentsLocation, QStandardPaths::AppLocalDataLocation}) {
        const QString base = QStandardPaths::writableLocation(location);
        if (!base.isEmpty() && QFileInfo(base).isDir())
            return QDir(base).filePath(QStringLiteral("KELMAR/SwitcherReports"));
    }
    return {};
}

QString switcherReportSaveName(const QJsonObject& report, const QDateTime& localTime)
{
    return reportNameStem(report, localTime, QStringLiteral("yyyyMMdd-hhmmss")) + QStringLiteral(".json");
}

QString switcherReportSendName(const QJsonObject& report, const QDateTime& localTime)
{
    // Id128 writes 32 hexadecimal digits without braces or hyphens; the first 8 keep names apart
    // even when two reports share the same millisecond.
    const QString random = QUuid::createUuid().toString(QUuid::Id128).left(8);
    return reportNameStem(report, localTime, QStringLiteral("yyyyMMdd-hhmmss-zzz")) + QLatin1Char('-') + random
           + QStringLiteral(".json");
}

QString buildMailSubject(const QJsonObject& report)
{
    return fillPlaceholders(trId("switcher.check.mail_subject"), {report.value(QStringLiteral("modelName")).toString()});
}

// Lists introduction, model and transport, application version, firmware, one line per check step,
// the optional comment and last the attachment's file name without its folder. An empty comment
// adds no lines, not even the blank one before it.
QString buildMailBody(const QJsonObject& report, const QString& attachmentPath, bool includeComment)
{
    QStringList lines{trId("switcher.check.mail_intro"),
                      report.value(QStringLiteral("modelName")).toString() + QStringLiteral(" / ")
                          + report.value(QStringLiteral("transport")).toString(),
                      QStringLiteral("KELMAR: ") + report.value(QStringLiteral("applicationVersion")).toString(),
                      QStringLiteral("Firmware: ") + report.value(QStringLiteral("firmwareReportedByUser")).toString()};
    // When the results are missing this is an empty object, and every step is then listed as not
    // tested.
    const QJsonObject results = report.value(QStringLiteral("operatorResults")).toObject();
    const QStringList& steps = switcherCheckStepKeys();
    for (qsizetype i = 0; i < steps.size(); ++i)
        lines << trId(switcherCheckStepTextIds().at(i)) + QStringLiteral(": ") + verdictText(results.value(steps.at(i)).toString());
    const QString comment = report.value(QStringLiteral("operatorComment")).toString();
    if (includeComment && !comment.isEmpty())
        lines << QString() << comment;
    lines << QString() << fillPlaceholders(trId("switcher.check.mail_attachment"), {QFileInfo(attachmentPath).fileName()});
    // Mail text, and the body field of a mailto link, separate lines with CR LF; in the link each
    // break becomes %0D%0A.
    return lines.join(QStringLiteral("\r\n"));
}

QUrl buildMailtoUrl(const QJsonObject& report, const QString& attachmentPath)
{
    // toPercentEncoding keeps exactly the unreserved characters and writes upper-case digits.
    const QByteArray subject = QUrl::toPercentEncoding(buildMailSubject(report));
    // The operator's comment is left out, so the length of the link does not grow with it.
    // Encoding is required because a plain "&" or "#" in the text would end the body field early.
    const QByteArray body = QUrl::toPercentEncoding(buildMailBody(report, attachmentPath, false));
    return QUrl(QStringLiteral("mailto:") + switcherSupportAddress() + QStringLiteral("?subject=")
                    + QString::fromLatin1(subject) + QStringLiteral("&body=") + QString::fromLatin1(body),
                QUrl::TolerantMode);
}

} // namespace kelmar
