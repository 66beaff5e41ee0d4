#pragma once

#include "widgets/hardwarepanelwidget.h"

#include <QImage>
#include <QWidget>

class QLayout;

namespace kelmar {

// The EDIT panel's titled control module around a content layout.
HardwarePanelWidget* buildEditControlModule(const QString& title, const QString& objectName,
                                            const QString& accessibleName, QLayout* content, QWidget* parent);
// Sets a module's accessible name and title in the current language; a missing module is left alone.
void retitleEditControlModule(QWidget* root, const char* moduleObjectName, const char* titleKey,
                              const char* accessibleKey);

// The black area in which the EDIT panel shows the latest frame of a live input, letterboxed.
class EditLivePreviewWidget : public QWidget {
    Q_OBJECT
public:
    explicit EditLivePreviewWidget(QWidget* parent = nullptr);
    ~EditLivePreviewWidget() override;

    void setImage(const QImage& frame);
    const QImage& image() const { return m_previewImage; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_previewImage;
};

} // namespace kelmar
