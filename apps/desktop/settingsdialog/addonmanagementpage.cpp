/*
 * Shows a settings page where the user installs, updates and removes the known add-ons. Offers
 * come from a downloaded catalog that is accepted whole or not at all and kept in the rows. A
 * downloaded package and a local file both go through prepareInstall, which checks the package,
 * asks for agreement and queues a job. The rows' states are read back from the installation
 * folder, not remembered. Two flags, downloadInProgress and catalogRequestInProgress, keep
 * operations apart; refreshStatus has to run after either changes, because it sets the buttons
 * from them.
 */
#include "settingsdialog/addonmanagementpage.h"

#include "addon-manager/lib/addonpackage.h"
#include "addon-manager/lib/addonqueue.h"
#include "addon-manager/lib/addonrecords.h"
#include "addon-manager/lib/addonrules.h"
#include "addon-manager/lib/addonstate.h"
#include "runtime/productprofile.h"
#include "runtime/ui/controllerskins.h"
#include "runtime/ui/filedialogs.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "services/serviceendpoints.h"
#include "settingsdialog/settingspagekit.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QTabWidget>
#include <QTemporaryFile>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

namespace kelmar {

namespace {
constexpr qint64 kMaxCatalogBytes = 65536;
constexpr int kTransferTimeoutMs = 30000;
// Titles and descriptions are matched to the rows by index alone, and the row ids come from
// knownAddonIds(). All three must keep the same order and length as the rows.
constexpr const char* kRowTitles[] = {"ATEM", "NDI", "VST3", "DeckLink"};
constexpr const char* kRowDescriptions[] = {"settings.addons.atem", "settings.addons.ndi", "settings.addons.vst3",
                                            "decklink.description"};
// End of the one file name that isAllowedAddonPackageUrl accepts for an id and version.
const char kPackageSuffix[] = "-linux-x64.kelmaraddon";

// The style sheet is built from the widget's object name, so the name has to be set before this
// call.
void styleAsSettingsDialog(QWidget* widget)
{
    widget->setAttribute(Qt::WA_StyledBackground, true);
    widget->setPalette(controllerSkinPalette(ControllerSkinPalette::Classic));
    widget->setStyleSheet(settingsStyleSheet(widget->objectName()));
}

// A question in the settings dialog's look, its buttons wide enough for their words in either language
// (the style keeps a default button's frame inside the size the button asks for).
int askInSettingsLook(QWidget* parent, const char* objectName, const QString& title, const QString& text,
                      QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
                      const std::function<void(QMessageBox&)>& relabel = {})
{
    QMessageBox box(QMessageBox::Question, title, text, buttons, parent);
    box.setObjectName(QLatin1String(objectName));
    styleAsSettingsDialog(&box);
    box.setDefaultButton(defaultButton);
    // New button texts have to be in place before the loop below measures them, otherwise the
    // widths would fit the standard words.
    if (relabel)
        relabel(box);
    for (QAbstractButton* button : box.buttons()) {
        // text() returns a copy, so dropping the mnemonic marks affects only the measurement and
        // not the label.
        const int words = button->fontMetrics().horizontalAdvance(button->text().remove(QLatin1Char('&')));
        button->setMinimumWidth(words + 2 * button->fontMetrics().averageCharWidth() + scaledPixels(24));
    }
    return box.exec();
}

// "licenses/NOTICE.txt" gives "NOTICE.txt"; a path without a slash comes back whole.
QString lastPathSegment(const QString& path) { return path.section(QLatin1Char('/'), -1); }
} // namespace

AddonEndpoints builtInAddonEndpoints()
{
    AddonEndpoints endpoints;
    QUrl base;
    base.setScheme(QStringLiteral("https"));
    base.setHost(makerWebHost());
    // The slash at the end is needed: isAllowedAddonPackageUrl appends the file name directly to
    // this path.
    base.setPath(QStringLiteral("/kelmar/addon/download/"));
    endpoints.packageBaseUrl = base;
    base.setPath(QStringLiteral("/kelmar/addon/download/catalog.json"));
    endpoints.catalogUrl = base;
    return endpoints;
}

// Used for the catalog and the packages alike. Redirects are not followed, so a 3xx answer arrives
// as a status other than 200 and both finish handlers refuse it.
QNetworkRequest makeAddonRequest(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(kTransferTimeoutMs);
    return request;
}

// Leaves a catalog no choice of location: scheme, host, port and the full path must equal what id
// and version yield. With the built-in base, id "abc" and version "1.2.0" allow only the path
// /kelmar/addon/download/abc-1.2.0-linux-x64.kelmaraddon. An empty URL is not valid and is refused
// as well, which startDownload relies on.
bool isAllowedAddonPackageUrl(const QUrl& url, const QString& id, const QString& version, const QUrl& packageBaseUrl)
{
    return url.isValid() && url.scheme() == QLatin1String("https")
        && url.host(QUrl::FullyDecoded) == packageBaseUrl.host(QUrl::FullyDecoded)
        // The built-in base has no port, so a package URL may not name one either.
        && url.port() == packageBaseUrl.port()
        && url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment()
        && url.path(QUrl::FullyEncoded)
        == packageBaseUrl.path(QUrl::FullyDecoded) + id + QLatin1Char('-') + version + QLatin1String(kPackageSuffix);
}

// An empty installationRoot means the folder of the executable. The root is where jobs, records,
// add-on files and error files are looked up, so it stays the same for the life of the page.
AddonManagementPage::AddonManagementPage(QWidget* parent, AddonEndpoints endpoints_, QString installationRoot)
    : QWidget(parent)
    , endpoints(std::move(endpoints_))
    , root(installationRoot.isEmpty() ? executableFolder() : std::move(installationRoot))
{
    setObjectName(QStringLiteral("addonManagementPage"));
    setSettingsRole(this, "page");
    network = new QNetworkAccessManager(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(scaledPixels(8));
    pageTitle = new QLabel(this);
    setSettingsRole(pageTitle, "pageTitle");
    layout->addWidget(pageTitle);
    description = new QLabel(this);
    description->setWordWrap(true);
    setSettingsRole(description, "description");
    layout->addWidget(description);

    auto* catalogLine = new QHBoxLayout;
    catalogStatus = new QLabel(this);
    catalogStatus->setObjectName(QStringLiteral("addonCatalogStatus"));
    catalogStatus->setWordWrap(true);
    setSettingsRole(catalogStatus, "status");
    refreshButton = new QPushButton(this);
    refreshButton->setObjectName(QStringLiteral("addonCatalogRefresh"));
    catalogLine->addWidget(catalogStatus, 1);
    catalogLine->addWidget(refreshButton);
    layout->addLayout(catalogLine);

    const QStringList ids = addons::knownAddonIds();
    for (int index = 0; index < int(rows.size()); ++index) {
        AddonRow& row = rows[index];
        // value() gives an empty id instead of failing if there are fewer known ids than rows.
        row.id = ids.value(index);
        auto* box = new QGroupBox(this);
        box->setObjectName(QStringLiteral("addonRow%1").arg(index));
        auto* boxLayout = new QVBoxLayout(box);
        row.title = new QLabel(box);
        setSettingsRole(row.title, "fieldLabel");
        row.description = new QLabel(box);
        row.description->setWordWrap(true);
        setSettingsRole(row.description, "description");
        row.status = new QLabel(box);
        row.status->setWordWrap(true);
        setSettingsRole(row.status, "status");
        row.installButton = new QPushButton(box);
        row.installButton->setObjectName(QStringLiteral("addonInstall%1").arg(index));
        row.uninstallButton = new QPushButton(box);
        row.uninstallButton->setObjectName(QStringLiteral("addonUninstall%1").arg(index));
        boxLayout->addWidget(row.title);
        boxLayout->addWidget(row.description);
        boxLayout->addWidget(row.status);
        auto* buttons = new QHBoxLayout;
        buttons->addWidget(row.installButton);
        buttons->addWidget(row.uninstallButton);
        buttons->addStretch();
        boxLayout->addLayout(buttons);
        layout->addWidget(box);
        // The row is captured by its index, so a click works with what the row holds at that
        // moment, including the latest catalog entry.
        connect(row.installButton, &QPushButton::clicked, this, [this, index] { startDownload(index); });
        connect(row.uninstallButton, &QPushButton::clicked, this, [this, index] { requestUninstall(index); });
    }

    auto* localLine = new QHBoxLayout;
    localInstallButton = new QPushButton(this);
    localInstallButton->setObjectName(QStringLiteral("addonInstallLocal"));
    localLine->addWidget(localInstallButton);
    localLine->addStretch();
    layout->addLayout(localLine);
    operationStatus = new QLabel(this);
    operationStatus->setObjectName(QStringLiteral("addonOperationStatus"));
    operationStatus->setWordWrap(true);
    setSettingsRole(operationStatus, "status");
    layout->addWidget(operationStatus);
    layout->addStretch();

    connect(refreshButton, &QPushButton::clicked, this, &AddonManagementPage::requestCatalog);
    connect(localInstallButton, &QPushButton::clicked, this, &AddonManagementPage::installLocalPackage);
    // Labels and buttons have no text until this call, which needs all of them to exist.
    retranslateUi();
    refreshStatus();
}

AddonManagementPage::~AddonManagementPage() = default;

void AddonManagementPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The catalog is fetched when the page is first shown, so building the dialog alone causes no
    // network traffic. Showing the page again does not repeat it; the refresh button does.
    if (!catalogRequested) {
        catalogRequested = true;
        requestCatalog();
    }
}

void AddonManagementPage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
}

void AddonManagementPage::retranslateUi()
{
    pageTitle->setText(trId("settings.addons.title"));
    description->setText(trId("settings.addons.description"));
    refreshButton->setText(trId("settings.addons.refresh"));
    localInstallButton->setText(trId("settings.addons.local"));
    for (int index = 0; index < int(rows.size()); ++index) {
        rows[index].title->setText(QLatin1String(kRowTitles[index]));
        rows[index].description->setText(trId(kRowDescriptions[index]));
        rows[index].uninstallButton->setText(trId("settings.addons.uninstall"));
    }
    // The status texts and the label of the install button depend on each row's state, so
    // refreshStatus translates them.
    refreshStatus();
}

void AddonManagementPage::setOperationStatus(const QString& text, bool error)
{
    setSettingsStatus(operationStatus, text, error);
    if (text.isEmpty())
        return;
    // The line sits below the add-ons; the page scrolls it into view once it has its new height.
    QTimer::singleShot(0, this, [this] {
        // Looks upwards for the nearest scroll area around the page; without one nothing scrolls.
        // With the page as its context, the timer does not fire after the page is gone.
        for (QWidget* w = parentWidget(); w; w = w->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(w)) {
                area->ensureWidgetVisible(operationStatus, 0, 0);
                return;
            }
    });
}

// An empty catalogUrl is what marks a row as having no offer: refreshStatus then disables its
// install button. The installed state is read from disk and is not affected.
void AddonManagementPage::clearCatalog()
{
    for (AddonRow& row : rows) {
        row.catalogVersion.clear();
        row.catalogUrl.clear();
        row.catalogSha256.clear();
    }
}

void AddonManagementPage::requestCatalog()
{
    // A new catalog would replace the offers in the rows, so none is requested while a package
    // operation or another catalog request runs.
    if (downloadInProgress || catalogRequestInProgress)
        return;
    catalogRequestInProgress = true;
    setSettingsStatus(catalogStatus, trId("settings.addons.checking"), false);
    refreshStatus();
    QNetworkReply* reply = network->get(makeAddonRequest(endpoints.catalogUrl));
    // Nothing is read before the transfer ends, so bytesAvailable() is the whole body so far.
    // abort() leads to finished() with an error, and onCatalogReceived then treats the catalog as
    // unavailable.
    connect(reply, &QNetworkReply::readyRead, this, [reply] {
        if (reply->bytesAvailable() > kMaxCatalogBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onCatalogReceived(reply); });
}

void AddonManagementPage::onCatalogReceived(QNetworkReply* reply)
{
    catalogRequestInProgress = false;
    // The old offers go before the new answer is judged, so a failed refresh leaves no outdated
    // offer behind.
    clearCatalog();
    const QByteArray body = reply->readAll();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    const QJsonObject rootObject = document.object();
    const QStringList known = addons::knownAddonIds();
    // The root must hold exactly formatVersion and packages. The check for unique keys works on
    // the raw bytes, because the parsed object keeps just one value per key and would hide a
    // duplicate.
    bool valid = reply->error() == QNetworkReply::NoError
        && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200 && body.size() <= kMaxCatalogBytes
        && parseError.error == QJsonParseError::NoError && document.isObject() && addons::jsonHasUniqueKeys(body)
        && rootObject.size() == 2 && rootObject.value(QLatin1String("formatVersion")).toInteger(-1) == 1
        && rootObject.value(QLatin1String("packages")).isArray()
        && rootObject.value(QLatin1String("packages")).toArray().size() <= known.size();
    if (valid) {
        QSet<QString> seen;
        const QJsonArray packages = rootObject.value(QLatin1String("packages")).toArray();
        for (const QJsonValue& value : packages) {
            // An element that is no object turns into an empty one here; the isObject() test below
            // refuses it.
            const QJsonObject element = value.toObject();
            const QString id = element.value(QLatin1String("id")).toString();
            const QString version = element.value(QLatin1String("version")).toString();
            const QString sha256 = element.value(QLatin1String("sha256")).toString();
            const QString urlText = element.value(QLatin1String("url")).toString();
            const QUrl url(urlText);
            // An entry has exactly four members, names a known add-on not seen before, and carries
            // a plain version, a SHA-256 and the one URL that fits its id and version.
            if (!value.isObject() || element.size() != 4 || !known.contains(id) || seen.contains(id)
                || !addons::isPlainVersion(version) || !addons::isSha256Hex(sha256)
                // The toolkit decodes escaped letters and digits, which would let an escaped name pass.
                || urlText.contains(QLatin1Char('%'))
                || !isAllowedAddonPackageUrl(url, id, version, endpoints.packageBaseUrl)) {
                // Entries before the bad one are already in the rows; the clearCatalog() after the
                // loop takes them out again, so no partial catalog is offered.
                valid = false;
                break;
            }
            seen.insert(id);
            for (AddonRow& row : rows) {
                if (row.id == id) {
                    row.catalogVersion = version;
                    row.catalogUrl = url.toString();
                    row.catalogSha256 = sha256;
                }
            }
        }
    }
    if (!valid)
        clearCatalog();
    setSettingsStatus(catalogStatus,
                      trId(valid ? "settings.addons.catalog_ready" : "settings.addons.catalog_unavailable"), !valid);
    reply->deleteLater();
    refreshStatus();
}

void AddonManagementPage::startDownload(int index)
{
    if (downloadInProgress)
        return;
    // The row is copied because a catalog request already under way can finish during the download
    // and clear or replace the entry. The package is then still compared with the version and hash
    // the user clicked on.
    const AddonRow row = rows[index];
    // Also stops here when the row has no offer, since its empty URL fails the check.
    if (!isAllowedAddonPackageUrl(QUrl(row.catalogUrl), row.id, row.catalogVersion, endpoints.packageBaseUrl))
        return;
    // The flag stays set until onPackageDownloaded is done, including the time its agreement
    // dialog is open. It keeps the other package buttons and the refresh button disabled.
    downloadInProgress = true;
    setOperationStatus(fillPlaceholders(trId("settings.addons.downloading"), {row.title->text()}));
    refreshStatus();
    QNetworkReply* reply = network->get(makeAddonRequest(QUrl(row.catalogUrl)));
    // The same limit on unread bytes as for the catalog. The abort shows up as a network error, so
    // the finish handler reports it and never opens the package.
    connect(reply, &QNetworkReply::readyRead, this, [reply] {
        if (reply->bytesAvailable() > addons::kMaxPackageBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, row] { onPackageDownloaded(reply, row); });
}

// Ends a download in one of three ways: a job is queued, the user declined and the line is
// cleared, or an error is shown. The body is checked and written to disk only for status 200
// without a network error.
void AddonManagementPage::onPackageDownloaded(QNetworkReply* reply, const AddonRow& row)
{
    const QByteArray body = reply->readAll();
    QString error;
    bool ok = false;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError && status == 200 && body.size() <= addons::kMaxPackageBytes) {
        // readAddonPackage takes a path, so the body needs a file. The file is removed at the end
        // of this block, so everything that reads it has to happen inside.
        QTemporaryFile file(QDir::tempPath() + QStringLiteral("/kelmar-addon-XXXXXX"));
        // write() may leave bytes in the buffer; without flush() a reader opening the file by name
        // could find it cut short.
        if (file.open() && file.write(body) == body.size() && file.flush())
            ok = prepareInstall(file.fileName(), row.id, row.catalogVersion, row.catalogSha256, &error);
        else
            error = QStringLiteral("Could not save the downloaded package.");
    } else if (reply->error() == QNetworkReply::NoError && status != 200) {
        // A redirect or another answer without a package: say so rather than leave the line blank.
        error = QStringLiteral("HTTP status %1").arg(status);
    }
    if (ok) {
        setOperationStatus(trId("settings.addons.pending"));
    } else if (error.isEmpty() && reply->error() == QNetworkReply::NoError) {
        // prepareInstall leaves the error empty when the user does not agree. That is a choice and
        // not a failure, so the line is just cleared.
        setOperationStatus(QString());
    } else {
        // Our own text goes first, for instance "HTTP status 302" for a redirect; for a failed
        // transfer the network's own message is used.
        setOperationStatus(fillPlaceholders(trId("settings.addons.operation_failed"),
                                            {error.isEmpty() ? reply->errorString() : error}),
                           true);
    }
    // Cleared only now, because the agreement dialog runs its own event loop in which clicks and
    // network answers are still handled.
    downloadInProgress = false;
    reply->deleteLater();
    refreshStatus();
    // The question blocks until it is answered, so it comes after the flag, the reply and the
    // buttons are settled.
    if (ok)
        promptRestart();
}

// The common path for downloads and local files. An empty expected value is not compared, which is
// how a local file passes without a catalog. False with an empty error means the user declined the
// agreement; false with a text is a failure to show.
bool AddonManagementPage::prepareInstall(const QString& packagePath, const QString& expectedId,
                                         const QString& expectedVersion, const QString& expectedSha256,
                                         QString* error)
{
    addons::AddonPackage package;
    if (!addons::readAddonPackage(packagePath, &package, error))
        return false;
    const QString id = package.manifest.value(QLatin1String("id")).toString();
    const QString version = package.manifest.value(QLatin1String("version")).toString();
    // Id and version are taken from the package's own manifest, so a file that arrives under the
    // right name but holds another add-on or version is refused. The hash ties the package to the
    // catalog entry.
    if ((!expectedId.isEmpty() && id != expectedId) || (!expectedVersion.isEmpty() && version != expectedVersion)
        || (!expectedSha256.isEmpty() && package.sha256 != expectedSha256)) {
        *error = QStringLiteral("The package does not match the catalog.");
        return false;
    }
    // A package without an agreement is refused, since there would be nothing to consent to.
    if (package.agreements.isEmpty()) {
        *error = trId("settings.addons.agreement_missing");
        return false;
    }
    // The consent record is built only after this returns true, so no job is queued without the
    // user's agreement.
    if (!showAgreementDialog(package))
        return false;
    return addons::queueAddonInstall(root, packagePath, id, version, package.sha256,
                                     addons::buildAddonConsentRecord(package), error);
}

// Returns true only if the user ticked the box and pressed the accept button. Cancel, Escape and
// closing the window all count as declining.
bool AddonManagementPage::showAgreementDialog(const addons::AddonPackage& package)
{
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("addonAgreementDialog"));
    styleAsSettingsDialog(&dialog);
    dialog.setWindowTitle(trId("settings.addons.agreement_title"));
    dialog.resize(scaledPixels(760), scaledPixels(580));
    auto* layout = new QVBoxLayout(&dialog);
    auto* intro = new QLabel(fillPlaceholders(trId("settings.addons.agreement_intro"),
                                              {package.manifest.value(QLatin1String("id")).toString(),
                                               package.manifest.value(QLatin1String("version")).toString()}),
                             &dialog);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* tabs = new QTabWidget(&dialog);
    tabs->setObjectName(QStringLiteral("addonAgreementDocuments"));
    const auto addDocument = [tabs](const addons::AddonPackageFile& document, const char* prefix) {
        auto* text = new QPlainTextEdit(tabs);
        text->setReadOnly(true);
        text->setPlainText(QString::fromUtf8(document.contents));
        tabs->addTab(text, trId(prefix) + lastPathSegment(document.path));
    };
    // Agreements are added before the license notices, so the first tab, which is the one shown at
    // the start, is an agreement.
    for (const addons::AddonPackageFile& document : package.agreements)
        addDocument(document, "settings.addons.agreement_tab");
    for (const addons::AddonPackageFile& document : package.licenses)
        addDocument(document, "settings.addons.notice_tab");
    layout->addWidget(tabs, 1);
    auto* check = new QCheckBox(trId("settings.addons.agreement_check"), &dialog);
    check->setObjectName(QStringLiteral("addonAgreementCheck"));
    layout->addWidget(check);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, &dialog);
    QPushButton* accept = buttons->addButton(trId("settings.addons.agreement_accept"), QDialogButtonBox::AcceptRole);
    accept->setObjectName(QStringLiteral("addonAgreementAccept"));
    accept->setEnabled(false);
    // Follows the box in both directions: taking the tick away disables the button again.
    connect(check, &QCheckBox::toggled, accept, &QPushButton::setEnabled);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return dialog.exec() == QDialog::Accepted && check->isChecked();
}

void AddonManagementPage::installLocalPackage()
{
    const QString path = askForFileToOpen(this, trId("settings.addons.local"), QString(),
                                                      QStringLiteral("KELMAR add-on (*.kelmaraddon)"));
    if (path.isEmpty())
        return;
    // Set only after a file was chosen, so cancelling the file dialog needs no cleanup. It then
    // keeps other operations out while the agreement dialog is open.
    downloadInProgress = true;
    refreshStatus();
    QString error;
    // Without expected values, the package's own manifest decides which add-on and version is
    // queued.
    const bool ok = prepareInstall(path, QString(), QString(), QString(), &error);
    if (ok)
        setOperationStatus(trId("settings.addons.pending"));
    else if (error.isEmpty())
        setOperationStatus(QString());
    else
        setOperationStatus(fillPlaceholders(trId("settings.addons.operation_failed"), {error}), true);
    downloadInProgress = false;
    refreshStatus();
    if (ok)
        promptRestart();
}

void AddonManagementPage::requestUninstall(int index)
{
    const AddonRow& row = rows[index];
    // Files put in place by hand have no valid record, and the user gets a different question for
    // them.
    const bool hasRecord = !addons::hasValidAddonRecord(root, row.id).isEmpty();
    const QString question = fillPlaceholders(
        trId(hasRecord ? "settings.addons.confirm_uninstall" : "settings.addons.confirm_manual_uninstall"),
        {row.title->text()});
    if (askInSettingsLook(this, "addonUninstallDialog", trId("settings.addons.title"), question,
                          QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel)
        != QMessageBox::Yes)
        return;
    QString error;
    // This only queues the removal; the files are not expected to be gone when it returns.
    if (addons::queueAddonUninstall(root, row.id, &error))
        setOperationStatus(trId("settings.addons.pending"));
    else
        setOperationStatus(fillPlaceholders(trId("settings.addons.operation_failed"), {error}), true);
    refreshStatus();
}

// Works out each row afresh from the disk and the catalog fields, so it can be called at any time.
// A waiting job hides every other state, a valid record comes next, and files without a record
// count as installed by hand.
void AddonManagementPage::refreshStatus()
{
    for (AddonRow& row : rows) {
        const bool pending = addons::pathEntryExists(::addonJobFilePath(root, row.id));
        const bool filesPresent = addons::pathEntryExists(addons::addonFilesFolder(root) + QLatin1Char('/') + addons::addonInstallPath(row.id));
        const QJsonObject record = addons::hasValidAddonRecord(root, row.id);
        const bool hasRecord = !record.isEmpty();
        // Missing steps in this chain give empty objects, so without a record the version is an
        // empty string.
        const QString installed =
            record.value(QLatin1String("manifest")).toObject().value(QLatin1String("version")).toString();
        QString text;
        if (pending)
            text = trId("settings.addons.waiting");
        else if (hasRecord)
            text = fillPlaceholders(trId("settings.addons.installed"), {installed});
        else if (filesPresent)
            text = trId("settings.addons.manual");
        else
            text = trId("settings.addons.not_installed");
        QFile errorFile(::addonErrorFilePath(root, row.id));
        // The error of an earlier job is not shown while a new one waits, because it no longer
        // describes the current state.
        if (!pending && errorFile.open(QIODevice::ReadOnly))
            text += QLatin1Char('\n')
                + fillPlaceholders(trId("settings.addons.last_error"), {QString::fromUtf8(errorFile.readAll()).trimmed()});
        if (!row.catalogVersion.isEmpty())
            text += QStringLiteral("  \u00B7  ") + fillPlaceholders(trId("settings.addons.available"), {row.catalogVersion});
        row.status->setText(text);
        // Without a record any version counts as newer. With one, the catalog must be ahead:
        // installed 1.2.0 and offered 1.3.0 allow an update, while an equal version does not.
        const bool newer = !hasRecord || addons::compareAddonVersions(installed, row.catalogVersion) < 0;
        // Files without a record block the install, so a copy placed by hand has to be uninstalled
        // first. An empty catalogUrl blocks it too.
        row.installButton->setEnabled(!downloadInProgress && !pending && !row.catalogUrl.isEmpty()
                                      && (hasRecord || !filesPresent) && newer);
        row.installButton->setText(trId(hasRecord ? "settings.addons.update" : "settings.addons.install"));
        // Uninstalling needs no catalog, so it also works offline and for files installed by hand.
        row.uninstallButton->setEnabled(!downloadInProgress && !pending && (hasRecord || filesPresent));
    }
    localInstallButton->setEnabled(!downloadInProgress);
    // A running catalog request disables only the refresh button; local installation stays
    // possible meanwhile.
    refreshButton->setEnabled(!downloadInProgress && !catalogRequestInProgress);
}

// Called once a job is queued. The page does not restart anything itself: it emits
// restartRequested() on Yes, and on No the job simply stays queued.
void AddonManagementPage::promptRestart()
{
    const auto relabel = [](QMessageBox& box) {
        box.button(QMessageBox::Yes)->setText(trId("settings.addons.restart_yes"));
        box.button(QMessageBox::No)->setText(trId("settings.addons.restart_no"));
    };
    if (askInSettingsLook(this, "addonRestartDialog", trId("settings.addons.restart_title"),
                          trId("settings.addons.restart_question"), QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
                          relabel)
        == QMessageBox::Yes)
        emit restartRequested();
}

} // namespace kelmar
