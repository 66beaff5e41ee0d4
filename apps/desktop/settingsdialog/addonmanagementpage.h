#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

#include <array>

class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QPushButton;

namespace kelmar {

namespace addons {
struct AddonPackage;
}

// Where the catalogue and the packages live: built in from the maker's host; tests hand in loopback ones.
struct AddonEndpoints {
    QUrl catalogUrl;
    QUrl packageBaseUrl;
};
AddonEndpoints builtInAddonEndpoints();

// A request that never follows a redirect and gives up after 30 s without progress.
QNetworkRequest makeAddonRequest(const QUrl& url);
// Only the package base folder on the maker's host, and only the file named by id and version.
bool isAllowedAddonPackageUrl(const QUrl& url, const QString& id, const QString& version,
                              const QUrl& packageBaseUrl);

// The add-ons page: the known add-ons with their installed and offered versions; installs and
// uninstalls are queued for the add-on manager, which applies them after the controller ends.
class AddonManagementPage : public QWidget {
    Q_OBJECT

public:
    explicit AddonManagementPage(QWidget* parent = nullptr, AddonEndpoints endpoints = builtInAddonEndpoints(),
                                 QString installationRoot = QString());
    ~AddonManagementPage() override;

    void refreshStatus();
    void retranslate() { retranslateUi(); }

public slots:
    void promptRestart();

signals:
    void restartRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct AddonRow {
        QString id;
        QLabel* title = nullptr;
        QLabel* description = nullptr;
        QLabel* status = nullptr;
        QPushButton* installButton = nullptr;
        QPushButton* uninstallButton = nullptr;
        QString catalogVersion;
        QString catalogUrl;
        QString catalogSha256;
    };

    void requestCatalog();
    void onCatalogReceived(QNetworkReply* reply);
    void startDownload(int row);
    void onPackageDownloaded(QNetworkReply* reply, const AddonRow& row);
    bool prepareInstall(const QString& packagePath, const QString& expectedId, const QString& expectedVersion,
                        const QString& expectedSha256, QString* error);
    bool showAgreementDialog(const addons::AddonPackage& package);
    void installLocalPackage();
    void requestUninstall(int row);
    void retranslateUi();
    void setOperationStatus(const QString& text, bool error = false);
    void clearCatalog();

    std::array<AddonRow, 4> rows;
    QLabel* pageTitle = nullptr;
    QLabel* description = nullptr;
    QLabel* catalogStatus = nullptr;
    QLabel* operationStatus = nullptr;
    QPushButton* refreshButton = nullptr;
    QPushButton* localInstallButton = nullptr;
    QNetworkAccessManager* network = nullptr;
    bool downloadInProgress = false;
    bool catalogRequestInProgress = false;
    bool catalogRequested = false;
    AddonEndpoints endpoints;
    QString root;
};

} // namespace kelmar
