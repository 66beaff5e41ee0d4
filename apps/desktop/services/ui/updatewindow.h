#pragma once

#include "services/updatechecker.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace kelmar {

// The outcome of an update check in its own non-modal window: a new version with its notes and the
// download page, up to date, or failed. Its texts are its own, in Japanese or English by the
// predicate (English when it is empty); closing only hides it.
class UpdateWindow : public QWidget {
public:
    UpdateWindow(const QString& currentVersion, std::function<bool()> useJapanese, QWidget* parent = nullptr);
    ~UpdateWindow() override;

    void setStatus(UpdateCheckStatus status, const std::optional<UpdateRelease>& release);
    void retranslate();

private:
    QString m_currentVersion;
    std::function<bool()> m_useJapanese;
    UpdateCheckStatus m_status = UpdateCheckStatus::UpToDate;
    std::optional<UpdateRelease> m_release;
    QLabel* m_headingLabel = nullptr;
    QLabel* m_detailLabel = nullptr;
    QPlainTextEdit* m_releaseNotesEdit = nullptr;
    QPushButton* m_downloadButton = nullptr;
    QPushButton* m_closeButton = nullptr;
};

} // namespace kelmar
