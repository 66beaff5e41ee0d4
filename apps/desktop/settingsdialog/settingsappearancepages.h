#pragma once

#include <QWidget>

#include <functional>

class QComboBox;
class QFontComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;
class QTimer;

namespace kelmar {
class UiLanguageManager;

// The appearance page: the controller skin, applied on request, and the text size, saved a moment
// after the slider comes to rest.
class AppearanceSettingsPage : public QWidget {
public:
    explicit AppearanceSettingsPage(QWidget* parent);
    ~AppearanceSettingsPage() override;

    // The stored text size on the slider, without saving; returns it.
    int reloadTextSize();
    void showCurrentSkin();
    void retranslate();
    QList<QWidget*> tabChain() const;

    // A new text size was saved: the caller scales the user interface to it.
    std::function<void(int level)> onTextSizeSaved;

private:
    void applySkin();
    void setSkinStatus(const QString& text, bool error);
    void commitTextSize();

    QLabel* titleLabel = nullptr;
    QLabel* descriptionLabel = nullptr;
    QLabel* skinFieldLabel = nullptr;
    QComboBox* skinCombo = nullptr;
    QPushButton* applySkinButton = nullptr;
    QLabel* skinStatus = nullptr;
    QLabel* accessibilityDescription = nullptr;
    QLabel* textSizeLabel = nullptr;
    QLabel* textSizePreview = nullptr;
    QSlider* textSizeSlider = nullptr;
    QLabel* textSizeSmall = nullptr;
    QLabel* textSizeMedium = nullptr;
    QLabel* textSizeLarge = nullptr;
    QLabel* accessibilityStatus = nullptr;
    QTimer* textSizeCommitTimer = nullptr;
};

// The language and time page: the user interface language, switched at once, and the time zone,
// remaining-time default and clock font, saved on every change.
class TimeLanguageSettingsPage : public QWidget {
public:
    // Without a language manager the language stays as it is.
    TimeLanguageSettingsPage(UiLanguageManager* languageManager, QWidget* parent);
    ~TimeLanguageSettingsPage() override;

    void loadTimeSettings();
    void showCurrentLanguage();
    void setTimeSyncStatus(bool syncing, const QString& text);
    // A change of the application font moves this box: it is held quiet while the font changes.
    QFontComboBox* clockFontBox() const;
    void retranslate();
    void retranslateLanguage();
    QList<QWidget*> tabChain() const;

    std::function<void(bool remainingDefaultChanged)> onTimeSettingsSaved;
    std::function<void()> onTimeSynchronizationRequested;

private:
    void applyLanguage();
    void saveTimeSettings();

    UiLanguageManager* languageManager = nullptr;
    QLabel* titleLabel = nullptr;
    QLabel* descriptionLabel = nullptr;
    QLabel* languageDescription = nullptr;
    QLabel* languageFieldLabel = nullptr;
    QComboBox* languageCombo = nullptr;
    QLabel* languageStatus = nullptr;
    QLabel* timeZoneLabel = nullptr;
    QComboBox* timeZoneCombo = nullptr;
    QPushButton* timeSyncButton = nullptr;
    QLabel* remainingLabel = nullptr;
    QComboBox* remainingCombo = nullptr;
    QLabel* clockFontLabel = nullptr;
    QFontComboBox* clockFontCombo = nullptr;
    QLabel* clockSizeLabel = nullptr;
    QSpinBox* clockSizeSpin = nullptr;
    QLabel* timeStatus = nullptr;
};

} // namespace kelmar
