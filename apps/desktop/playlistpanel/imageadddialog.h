#pragma once

#include "playlist/playlistendmodes.h" // the End Mode predicates, declared once for every caller
#include "playlist/playlisttypes.h"

#include <QDialog>

#include <optional>

class QCheckBox;
class QDialogButtonBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;

namespace kelmar {

// Asks how long added still images are shown, and whether to keep that for the session.
class ImageAddDialog : public QDialog {
    Q_OBJECT
public:
    struct Settings {
        qint64 displayDurationMs = 5000;
        bool rememberForSession = false;
    };

    explicit ImageAddDialog(QWidget* parent = nullptr);
    ~ImageAddDialog() override;

    Settings settings() const;
    void retranslateUi();

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void retranslateButtons();

    QLabel* m_descriptionLabel = nullptr;
    QGroupBox* m_settingsGroup = nullptr;
    QLabel* m_durationLabel = nullptr;
    QDoubleSpinBox* m_durationSpinBox = nullptr;
    QCheckBox* m_rememberCheckBox = nullptr;
    QDialogButtonBox* m_buttonBox = nullptr;
};

// A PNG or JPEG file, added as it is without conversion.
bool isSupportedImageFile(const QString& path);
// The item of a still image that holds its picture for the display duration; empty when the file
// is no supported image, does not exist or is no regular file, or duration or playlist are invalid.
std::optional<PlaylistItemDraft> makeStillImageDraft(const QString& path, qint64 displayDurationMs,
                                                     int playlistNumber);

} // namespace kelmar
