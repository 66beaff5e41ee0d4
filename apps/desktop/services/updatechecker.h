#pragma once

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QJsonValue;
class QNetworkReply;

namespace kelmar {

enum class UpdateCheckStatus { Failed = 0, UpToDate = 1, UpdateAvailable = 2 };

// One release of the feed, its texts exactly as the feed gives them (note lines trimmed).
struct UpdateRelease {
    QString version;
    QString publishedAt;
    QStringList notesJa;
    QStringList notesEn;
};

struct UpdateFeed {
    QString stable;
    QString preview;
    QList<UpdateRelease> releases;
};

// A parsed version: the three core numbers as written and the pre-release identifiers.
struct SemanticVersion {
    QStringList core;
    QStringList prerelease;
};

// Asks the maker's release feed whether a newer release exists and hands the answer to one callback
// per finished check; on the same occasions sends the daily activity notice when the operator
// allowed it and the program is a release distribution. Logs and shows nothing itself.
class UpdateChecker : public QObject {
public:
    using ResultCallback =
        std::function<void(bool userInitiated, UpdateCheckStatus status, const std::optional<UpdateRelease>& release)>;

    UpdateChecker(const QString& currentVersion, ResultCallback resultCallback, const QUrl& feedUrl,
                  QObject* parent = nullptr);
    UpdateChecker(const QString& currentVersion, ResultCallback resultCallback, QObject* parent = nullptr);
    ~UpdateChecker() override;

    void checkForUpdates(bool userInitiated);

    static bool parseFeed(const QByteArray& data, UpdateFeed* output);
    static std::optional<SemanticVersion> parseSemanticVersion(const QString& text);
    static bool parseReleaseNotes(const QJsonValue& value, QStringList* output);
    static std::optional<int> compareSemanticVersions(const QString& a, const QString& b);
    static int compareNumericStrings(QString a, QString b);
    static std::optional<UpdateRelease> selectUpdateRelease(const UpdateFeed& feed, const QString& currentVersion);

    // Seams for tests: where the notice goes, the folder holding the distribution marker, and the
    // UTC clock that names the notice's day.
    void setActivityNoticeUrlForTesting(const QUrl& url) { m_activityNoticeUrl = url; }
    void setDistributionFolderForTesting(const QString& folder) { m_distributionFolder = folder; }
    void setUtcClockForTesting(std::function<QDateTime()> clock) { m_utcClock = std::move(clock); }

    static constexpr qint64 kMaxFeedBytes = 262144;

private:
    void sendActivityNotice();
    void onActivityNoticeFinished(QNetworkReply* reply, const QString& day);
    void onFeedReplyFinished(QNetworkReply* reply, const std::shared_ptr<QByteArray>& buffer,
                             const std::shared_ptr<bool>& tooLarge);

    QString m_currentVersion;
    QUrl m_feedUrl;
    ResultCallback m_resultCallback;
    std::unique_ptr<QNetworkAccessManager> m_networkAccessManager;
    QPointer<QNetworkReply> m_pendingReply;
    bool m_userInitiatedPending = false;
    bool m_activityNoticeInFlight = false;
    QUrl m_activityNoticeUrl;
    QString m_distributionFolder;
    std::function<QDateTime()> m_utcClock;
};

} // namespace kelmar
