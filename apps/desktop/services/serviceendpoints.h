#pragma once

#include <QString>
#include <QUrl>

namespace kelmar {

// The public NTP server the network time clock asks when no other server is given.
QString defaultTimeServerHost();

// The maker's HTTPS web server: release feed, activity notice and add-on catalogue live below it.
QString makerWebHost();

// The paths below the maker's web server.
inline constexpr char kUpdateFeedPath[] = "/kelmar/updates.json";
inline constexpr char kActivityNoticePath[] = "/kelmar/metrics/activity.php";
inline constexpr char kDownloadPagePath[] = "/kelmar/download/windows/";
inline constexpr char kProductPagePath[] = "/kelmar/";

// Test-only overrides so a controller started by tests stays on loopback. Each is read here only
// and taken only when it names a loopback host: "KELMAR_TEST_WEB_BASE_URL" ("http://127.0.0.1:8080")
// and "KELMAR_TEST_TIME_SERVER" ("127.0.0.1:12345" or "[::1]:12345").
inline constexpr char kWebBaseUrlOverrideVariable[] = "KELMAR_TEST_WEB_BASE_URL";
inline constexpr char kTimeServerOverrideVariable[] = "KELMAR_TEST_TIME_SERVER";

// An address on the maker's web server ("https://<host><path>"), or below the loopback override.
QUrl makerWebUrl(const char* path);

struct TimeServerEndpoint {
    QString host;
    quint16 port = 123;
};

// The time server the clock asks by default: the built-in host on port 123, or the loopback override.
TimeServerEndpoint defaultTimeServer();

} // namespace kelmar
