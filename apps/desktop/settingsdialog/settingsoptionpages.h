#pragma once

#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QSettings;

namespace kelmar {

// The playlist page: how EDIT opens, the next item after a TAKE and the audio thumbnails.
// Each change is saved at once.
class PlaylistSettingsPage : public QWidget {
public:
    explicit PlaylistSettingsPage(QWidget* parent);
    ~PlaylistSettingsPage() override;

    void load(QSettings& settings);
    void retranslate();
    QList<QWidget*> tabChain() const;
    int editActivationMode() const;
    bool preferAudioAlbumArt() const;
    bool autoSelectNextItemAfterOnAir() const;

    // After a failed save: the pages show what the file holds again.
    std::function<void()> onSaveFailed;
    std::function<void(bool preferAudioAlbumArt)> onAudioThumbnailPreferenceSaved;

private:
    void save();

    QLabel* titleLabel = nullptr;
    QLabel* descriptionLabel = nullptr;
    QLabel* editModeFieldLabel = nullptr;
    QComboBox* editModeCombo = nullptr;
    QCheckBox* autoSelectNextCheck = nullptr;
    QLabel* audioThumbnailFieldLabel = nullptr;
    QComboBox* audioThumbnailCombo = nullptr;
    QLabel* statusLabel = nullptr;
};

// The ON AIR page: retake, toggle mode, playback rate controls and the FTB button.
class OnAirSettingsPage : public QWidget {
public:
    explicit OnAirSettingsPage(QWidget* parent);
    ~OnAirSettingsPage() override;

    void load(QSettings& settings);
    void retranslate();
    QList<QWidget*> tabChain() const;
    bool allowSameItemRetake() const;
    bool onAirToggleMode() const;
    bool showPlaybackRateControls() const;
    bool disableFtbButton() const;

    std::function<void()> onSaveFailed;

private:
    void save();

    QLabel* titleLabel = nullptr;
    QLabel* descriptionLabel = nullptr;
    QCheckBox* retakeCheck = nullptr;
    QCheckBox* toggleModeCheck = nullptr;
    QCheckBox* playbackRateCheck = nullptr;
    QCheckBox* disableFtbCheck = nullptr;
    QLabel* statusLabel = nullptr;
};

// The BGM player page: whether the ON AIR panel shows the BGM player.
class BgmPlayerSettingsPage : public QWidget {
public:
    explicit BgmPlayerSettingsPage(QWidget* parent);
    ~BgmPlayerSettingsPage() override;

    void load(QSettings& settings);
    void retranslate();
    QList<QWidget*> tabChain() const;
    bool showBgmPlayerControls() const;

    std::function<void()> onSaveFailed;
    std::function<void(bool visible)> onShowBgmPlayerControlsSaved;

private:
    void save();

    QLabel* titleLabel = nullptr;
    QLabel* descriptionLabel = nullptr;
    QCheckBox* bgmCheck = nullptr;
    QLabel* statusLabel = nullptr;
};

} // namespace kelmar
