#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QWidget>

class QLayout;
class QPainter;

// The frame of one console module: a dark body with display wells under the hardware skin, a
// plain rounded frame otherwise. Kind 0 has one well, kind 1 two wells with a divider.
class HardwarePanelWidget : public QWidget {
    Q_OBJECT
public:
    explicit HardwarePanelWidget(int panelKind, QWidget* parent = nullptr);
    ~HardwarePanelWidget() override;

    int panelKind() const { return m_panelKind; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_panelKind = 0;
};

// A soft glow of the colour around rect; nothing is drawn inside rect.
void paintPanelShadow(QPainter& painter, const QRectF& rect, QColor colour);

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
