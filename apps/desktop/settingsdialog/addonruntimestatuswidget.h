#pragma once

#include <QByteArray>
#include <QString>
#include <QTimer>
#include <QWidget>

class QLabel;
class QProcess;
class QPushButton;
class QUrl;

namespace kelmar {

enum class AddonRuntimeKind : int { Atem = 0, NetworkVideo = 1, DeckLink = 2 };

// Tells whether the vendor runtime behind an installed add-on can be used, by asking the add-on
// runtime probe program. A probe that hangs, crashes or talks too much only changes the status.
class AddonRuntimeStatusWidget : public QWidget {
public:
    static constexpr int kProbeTimeoutMs = 5000;
    static constexpr qsizetype kMaxProbeOutputBytes = 16384;
    static constexpr qsizetype kMaxDetailCharacters = 2048;

    // An empty probe path means "kelmar-addon-runtime-probe" beside the controller.
    AddonRuntimeStatusWidget(AddonRuntimeKind kind, const QString& addonPath, QWidget* parent = nullptr,
                             const QString& probePath = QString());
    ~AddonRuntimeStatusWidget() override;

    void check();
    void updateStatusDisplay();

    QString status() const { return m_status; }

private:
    void setStatus(const QString& status, const QString& detail);
    void onProbeOutput();
    void onProbeTimeout();
    void onProbeError(int error);
    void onProbeFinished(int exitCode, int exitStatus);
    void finishProbe();
    void openRuntimeDownload();
    QUrl runtimeDownloadUrl() const;
    QString runtimeName() const;

    AddonRuntimeKind m_kind;
    QString m_addonPath;
    QString m_probePath;
    QString m_status;
    QString m_detail;
    QLabel* m_messageLabel = nullptr;
    QLabel* m_detailsLabel = nullptr;
    QPushButton* m_downloadButton = nullptr;
    QPushButton* m_retryButton = nullptr;
    QProcess* m_probe = nullptr;
    QTimer m_timeout;
    QByteArray m_output;
};

} // namespace kelmar
