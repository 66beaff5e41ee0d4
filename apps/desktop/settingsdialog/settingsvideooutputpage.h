#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QVBoxLayout;

namespace kelmar {

// The video output page: the caller's video output controls and the GPU group, whose choice is
// saved at once and takes effect at the next start.
class VideoOutputSettingsPage : public QWidget {
public:
    explicit VideoOutputSettingsPage(QWidget* parent);
    ~VideoOutputSettingsPage() override;

    // Places the caller's controls on the page; controls with a layout of their own take the GPU group in.
    void setControls(QWidget* controls);
    // Lists the adapters again and shows the stored choice, the one in force and whether a restart is due.
    void refreshGpuAdapters();
    void retranslate();

private:
    void saveGpuSettings();

    QVBoxLayout* pageLayout = nullptr;
    QLabel* titleLabel = nullptr;
    QLabel* descriptionLabel = nullptr;
    QGroupBox* gpuGroup = nullptr;
    QLabel* gpuFieldLabel = nullptr;
    QComboBox* gpuAdapterCombo = nullptr;
    QCheckBox* softwareDecodingCheck = nullptr;
    QLabel* gpuRuntimeLabel = nullptr;
    QLabel* gpuRestartLabel = nullptr;
    QLabel* gpuSaveStatus = nullptr;
};

} // namespace kelmar
