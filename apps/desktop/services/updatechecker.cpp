/*
 * Fetches a release feed over HTTP, checks it strictly and tells a callback whether a release
 * newer than the running version exists. A check goes from the request, through limits on size and
 * time, into one finish handler that parses the feed, picks a release and reports; a check asked
 * for meanwhile joins the running request. The version helpers keep numbers as text, so a long
 * number cannot overflow. A check that goes ahead also tries to send a separate notice, which is
 * recorded per UTC day once the server confirms it.
 */
#include "services/updatechecker.h"

#include "runtime/productprofile.h"
#include "runtime/settingskeys.h"
#include "services/serviceendpoints.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QTimer>

namespace kelmar {

namespace {
constexpr int kFeedTimeoutMs = 10000;
constexpr int kNoticeTransferTimeoutMs = 5000;
constexpr int kMaxReleases = 100;
constexpr int kMaxNoteLines = 30;
constexpr int kMaxNoteLength = 1000;
constexpr int kMaxVersionLength = 128;
constexpr int kMaxPrereleaseIdentifierLength = 32;

// Takes ASCII digits only, where QChar::isDigit would also accept digits of other scripts. Empty
// text is not a number.
bool isDigitsOnly(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// Opens the settings file anew on each call, so a changed setting counts from the next check on.
bool readBoolSetting(const char* key, bool fallback)
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    return settings.value(QLatin1String(key), fallback).toBool();
}
} // namespace

UpdateChecker::UpdateChecker(const QString& currentVersion, ResultCallback resultCallback, const QUrl& feedUrl,
                             QObject* parent)
    : QObject(parent),
      m_currentVersion(currentVersion),
      m_feedUrl(feedUrl),
      m_resultCallback(std::move(resultCallback)),
      m_networkAccessManager(std::make_unique<QNetworkAccessManager>()),
      m_activityNoticeUrl(makerWebUrl(kActivityNoticePath))
{
}

UpdateChecker::UpdateChecker(const QString& currentVersion, ResultCallback resultCallback, QObject* parent)
    : UpdateChecker(currentVersion, std::move(resultCallback), makerWebUrl(kUpdateFeedPath), parent)
{
}

UpdateChecker::~UpdateChecker()
{
    m_pendingReply.clear();
    // Deletes any reply still running, so none of its handlers runs afterwards.
    m_networkAccessManager.reset();
}

void UpdateChecker::checkForUpdates(bool userInitiated)
{
    // The switch for automatic checks also holds back the notice on that occasion. A check the
    // user asks for ignores the switch, and a missing setting counts as on.
    if (!userInitiated && !readBoolSetting(SettingsKey::CheckUpdatesAutomatically, true))
        return;
    sendActivityNotice();
    if (m_pendingReply) {
        // The running request answers both callers. If the user asks during an automatic check,
        // the single callback reports userInitiated as true; an automatic check never turns a
        // user's request back into a silent one.
        m_userInitiatedPending = m_userInitiatedPending || userInitiated;
        return;
    }
    m_userInitiatedPending = userInitiated;

    QNetworkRequest request(m_feedUrl);
    request.setRawHeader("Accept", "application/json");
    // A redirect is not followed: its 3xx status reaches the finish handler and fails the test for
    // 200.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(kFeedTimeoutMs);
    QNetworkReply* reply = m_networkAccessManager->get(request);
    m_pendingReply = reply;
    // The network thread reads no further than the cap ahead of this thread: a busy main thread
    // cannot let an endless body run into the memory before the abort below.
    reply->setReadBufferSize(kMaxFeedBytes + 1);

    // The transfer timeout above starts again whenever bytes move, so a slow trickle could outlast
    // it. This timer limits the whole transfer to 10 seconds; with the reply as its context it
    // lapses when the reply is deleted.
    QTimer::singleShot(kFeedTimeoutMs, reply, [reply] {
        if (!reply->isFinished())
            reply->abort();
    });
    // The handlers below share the body and the flag, which live as long as one of the lambdas
    // holds them.
    auto buffer = std::make_shared<QByteArray>();
    auto tooLarge = std::make_shared<bool>(false);
    const auto overCap = [reply, tooLarge] {
        // The flag has to be set before abort(), because abort() emits finished() at once and
        // onFeedReplyFinished must already see it. It also stops a second abort from the other two
        // handlers.
        if (*tooLarge)
            return;
        *tooLarge = true;
        reply->abort();
    };
    connect(reply, &QNetworkReply::readyRead, this, [reply, buffer, tooLarge, overCap] {
        if (*tooLarge)
            return;
        // Reads at most one byte past the cap: 262145 buffered bytes prove that the body is too
        // large, and no more of it is kept.
        buffer->append(reply->read(kMaxFeedBytes + 1 - buffer->size()));
        if (buffer->size() > kMaxFeedBytes)
            overCap();
    });
    // A declared length beyond the cap ends the transfer before its body; so does a count beyond it.
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, overCap] {
        // A missing length header converts to 0 and passes; the counts of received bytes then
        // decide.
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > kMaxFeedBytes)
            overCap();
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [overCap](qint64 received, qint64) {
        if (received > kMaxFeedBytes)
            overCap();
    });
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, buffer, tooLarge] { onFeedReplyFinished(reply, buffer, tooLarge); });
}

void UpdateChecker::onFeedReplyFinished(QNetworkReply* reply, const std::shared_ptr<QByteArray>& buffer,
                                        const std::shared_ptr<bool>& tooLarge)
{
    // An aborted transfer has nothing more worth reading.
    if (!*tooLarge && reply->isOpen())
        buffer->append(reply->readAll());
    // The pending state is cleared before the callback runs, so a check started from inside the
    // callback makes a new request instead of joining this finished one.
    const bool userInitiated = m_userInitiatedPending;
    m_userInitiatedPending = false;
    m_pendingReply.clear();

    UpdateFeed feed;
    // The running version must parse too. selectUpdateRelease returns nothing both for an
    // unreadable version and for no newer release, so without this test an unreadable one would be
    // reported as up to date.
    const bool succeeded = !*tooLarge && buffer->size() <= kMaxFeedBytes && reply->error() == QNetworkReply::NoError
                           && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200
                           && parseFeed(*buffer, &feed) && parseSemanticVersion(m_currentVersion).has_value();
    UpdateCheckStatus status = UpdateCheckStatus::Failed;
    std::optional<UpdateRelease> release;
    if (succeeded) {
        release = selectUpdateRelease(feed, m_currentVersion);
        status = release ? UpdateCheckStatus::UpdateAvailable : UpdateCheckStatus::UpToDate;
    }
    // The reply is still emitting finished() here, so it may only be deleted later.
    reply->deleteLater();
    m_resultCallback(userInitiated, status, release);
}

// Accepts the feed whole or not at all: one bad release rejects everything, and output is written
// only after the last test has passed.
bool UpdateChecker::parseFeed(const QByteArray& data, UpdateFeed* output)
{
    if (!output || data.size() > kMaxFeedBytes)
        return false;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject root = document.object();
    // A string "1" or a fraction is not the whole number 1.
    const QJsonValue schema = root.value(QLatin1String("schemaVersion"));
    if (schema.toInt(-1) != 1)
        return false;

    const QJsonValue stableValue = root.value(QLatin1String("stable"));
    const QJsonValue previewValue = root.value(QLatin1String("preview"));
    // A channel may be left out, but a JSON null is neither undefined nor a string and rejects the
    // feed. An empty string counts as left out.
    if ((!stableValue.isUndefined() && !stableValue.isString()) || (!previewValue.isUndefined() && !previewValue.isString()))
        return false;
    const QString stable = stableValue.toString();
    const QString preview = previewValue.toString();
    if (stable.isEmpty() && preview.isEmpty())
        return false;
    // Each channel takes its own kind of version: "2.0.0-rc.1" is refused as stable, and "2.0.0"
    // is refused as preview.
    if (!stable.isEmpty()) {
        const auto version = parseSemanticVersion(stable);
        if (!version || !version->prerelease.isEmpty())
            return false;
    }
    if (!preview.isEmpty()) {
        const auto version = parseSemanticVersion(preview);
        if (!version || version->prerelease.isEmpty())
            return false;
    }

    const QJsonValue releasesValue = root.value(QLatin1String("releases"));
    if (!releasesValue.isArray())
        return false;
    const QJsonArray releases = releasesValue.toArray();
    if (releases.size() > kMaxReleases)
        return false;
    QSet<QString> seen;
    QList<UpdateRelease> list;
    for (const QJsonValue& element : releases) {
        if (!element.isObject())
            return false;
        const QJsonObject object = element.toObject();
        UpdateRelease release;
        release.version = object.value(QLatin1String("version")).toString();
        release.publishedAt = object.value(QLatin1String("publishedAt")).toString();
        // Missing notes become an empty object, whose languages are then undefined and fail
        // parseReleaseNotes. So both languages are required.
        const QJsonObject notes = object.value(QLatin1String("notes")).toObject();
        // Duplicates are found by exact text, so "1.0.0+a" and "1.0.0+b" count as two releases
        // although they compare as equal.
        if (!parseSemanticVersion(release.version) || seen.contains(release.version))
            return false;
        if (!QDate::fromString(release.publishedAt, Qt::ISODate).isValid())
            return false;
        if (!parseReleaseNotes(notes.value(QLatin1String("ja")), &release.notesJa)
            || !parseReleaseNotes(notes.value(QLatin1String("en")), &release.notesEn))
            return false;
        seen.insert(release.version);
        list.append(release);
    }
    // Each channel that is named needs an entry in the list, since selectUpdateRelease looks the
    // chosen version up there by its text.
    if ((!stable.isEmpty() && !seen.contains(stable)) || (!preview.isEmpty() && !seen.contains(preview)))
        return false;
    output->stable = stable;
    output->preview = preview;
    output->releases = list;
    return true;
}

// Appends to output without clearing it and may leave it partly filled on failure; parseFeed
// passes fresh lists and drops them when this returns false. The length limit applies to the line
// before trimming.
bool UpdateChecker::parseReleaseNotes(const QJsonValue& value, QStringList* output)
{
    if (!value.isArray() || !output)
        return false;
    const QJsonArray lines = value.toArray();
    if (lines.isEmpty() || lines.size() > kMaxNoteLines)
        return false;
    for (const QJsonValue& line : lines) {
        if (!line.isString())
            return false;
        const QString text = line.toString();
        const QString trimmed = text.trimmed();
        if (trimmed.isEmpty() || text.size() > kMaxNoteLength)
            return false;
        output->append(trimmed);
    }
    return true;
}

std::optional<SemanticVersion> UpdateChecker::parseSemanticVersion(const QString& text)
{
    if (text.size() > kMaxVersionLength)
        return std::nullopt;
    // Groups 1 to 3 are the core numbers, group 4 the pre-release part; group 5, the build part,
    // is matched but dropped. "1.4.0-rc.2+x64" gives core 1, 4, 0 and pre-release rc, 2.
    static const QRegularExpression pattern(QStringLiteral(
        "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)(?:-([0-9A-Za-z-]+(?:\\.[0-9A-Za-z-]+)*))?"
        "(?:\\+([0-9A-Za-z-]+(?:\\.[0-9A-Za-z-]+)*))?$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    SemanticVersion version;
    version.core = {match.captured(1), match.captured(2), match.captured(3)};
    const QString prerelease = match.captured(4);
    if (!prerelease.isEmpty())
        version.prerelease = prerelease.split(QLatin1Char('.'));
    for (const QString& identifier : std::as_const(version.prerelease)) {
        if (identifier.size() > kMaxPrereleaseIdentifierLength)
            return std::nullopt;
        // A numeric identifier may not have a leading zero: "01" is refused, while "0" and "0a"
        // pass.
        if (identifier.size() > 1 && identifier.startsWith(QLatin1Char('0')) && isDigitsOnly(identifier))
            return std::nullopt;
    }
    return version;
}

// Compares digit strings of any length without converting them. With leading zeros gone the longer
// one is larger, so "10" beats "9"; at equal length text order is number order. Only the sign of
// the result has meaning.
int UpdateChecker::compareNumericStrings(QString a, QString b)
{
    while (a.size() > 1 && a.startsWith(QLatin1Char('0')))
        a.remove(0, 1);
    while (b.size() > 1 && b.startsWith(QLatin1Char('0')))
        b.remove(0, 1);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return QString::compare(a, b);
}

// Returns exactly -1, 0 or 1, or nothing when either side does not parse. Build parts play no
// role.
std::optional<int> UpdateChecker::compareSemanticVersions(const QString& a, const QString& b)
{
    const auto left = parseSemanticVersion(a);
    const auto right = parseSemanticVersion(b);
    if (!left || !right)
        return std::nullopt;
    for (int i = 0; i < 3; ++i) {
        const int c = compareNumericStrings(left->core.at(i), right->core.at(i));
        if (c != 0)
            return c < 0 ? -1 : 1;
    }
    const QStringList& lp = left->prerelease;
    const QStringList& rp = right->prerelease;
    // With equal core numbers the release outranks its pre-releases: 2.0.0 is newer than
    // 2.0.0-rc.1.
    if (lp.isEmpty() || rp.isEmpty()) {
        if (lp.isEmpty() && rp.isEmpty())
            return 0;
        return lp.isEmpty() ? 1 : -1;
    }
    // The first differing identifier decides. Two numbers compare by value, so rc.2 comes before
    // rc.10; a number ranks below a word, so beta.1 comes before beta.x.
    for (qsizetype i = 0; i < std::min(lp.size(), rp.size()); ++i) {
        const bool leftNumeric = isDigitsOnly(lp.at(i));
        const bool rightNumeric = isDigitsOnly(rp.at(i));
        int c = 0;
        if (leftNumeric && rightNumeric)
            c = compareNumericStrings(lp.at(i), rp.at(i));
        else if (leftNumeric != rightNumeric)
            c = leftNumeric ? -1 : 1;
        else
            c = QString::compare(lp.at(i), rp.at(i), Qt::CaseSensitive);
        if (c != 0)
            return c < 0 ? -1 : 1;
    }
    // All shared identifiers are equal, so the longer list is newer: rc comes before rc.1.
    if (lp.size() == rp.size())
        return 0;
    return lp.size() < rp.size() ? -1 : 1;
}

std::optional<UpdateRelease> UpdateChecker::selectUpdateRelease(const UpdateFeed& feed, const QString& currentVersion)
{
    const auto current = parseSemanticVersion(currentVersion);
    if (!current)
        return std::nullopt;
    QString candidate = feed.stable;
    // Only a running pre-release is offered the preview, and only if it beats stable. For
    // 2.0.0-beta.1 with stable 1.9.0 and preview 2.0.0-beta.2 the preview wins; once stable is
    // 2.0.0, stable stays the candidate.
    if (!current->prerelease.isEmpty() && !feed.preview.isEmpty()) {
        if (candidate.isEmpty() || compareSemanticVersions(feed.preview, feed.stable) == 1)
            candidate = feed.preview;
    }
    // An equal or older candidate gives no release, and so does a comparison without a result,
    // because an empty optional is unequal to 1.
    if (candidate.isEmpty() || compareSemanticVersions(candidate, currentVersion) != 1)
        return std::nullopt;
    for (const UpdateRelease& release : feed.releases) {
        if (release.version == candidate)
            return release;
    }
    return std::nullopt;
}

void UpdateChecker::sendActivityNotice()
{
    // The day is stored only after an answer, so a second check before then would pass the day
    // test below and send the notice twice.
    if (m_activityNoticeInFlight)
        return;
    const QString folder =
        m_distributionFolder.isNull() ? QCoreApplication::applicationDirPath() : m_distributionFolder;
    if (!isReleaseDistribution(folder))
        return;
    // Unlike the automatic check, the notice is off until the setting turns it on.
    if (!readBoolSetting(SettingsKey::SendActivityNotice, false))
        return;
    const QDateTime nowUtc = m_utcClock ? m_utcClock() : QDateTime::currentDateTimeUtc();
    // The day is fixed before sending and handed to the finish handler, so a notice sent just
    // before midnight UTC is recorded under the day it was sent.
    const QString day = nowUtc.toUTC().date().toString(Qt::ISODate);
    {
        QSettings settings(settingsFilePath(), QSettings::IniFormat);
        if (settings.value(QLatin1String(SettingsKey::ActivityLastSentUtcDay)).toString() == day)
            return;
    }

    QNetworkRequest request(m_activityNoticeUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(kNoticeTransferTimeoutMs);
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("version"), m_currentVersion}}).toJson(QJsonDocument::Compact);
    QNetworkReply* reply = m_networkAccessManager->post(request, body);
    m_activityNoticeInFlight = true;
    connect(reply, &QNetworkReply::finished, this, [this, reply, day] { onActivityNoticeFinished(reply, day); });
}

void UpdateChecker::onActivityNoticeFinished(QNetworkReply* reply, const QString& day)
{
    m_activityNoticeInFlight = false;
    // Only status 204 records the day. After another answer or an error the day stays unrecorded,
    // and the next check tries again.
    if (reply->error() == QNetworkReply::NoError
        && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 204)
        storeSettingsValue(SettingsKey::ActivityLastSentUtcDay, day);
    reply->deleteLater();
}

} // namespace kelmar
