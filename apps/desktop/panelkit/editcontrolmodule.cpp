/*
 * Builds the titled frame around a group of edit controls and paints the live preview picture. The
 * title label gets a fixed object name, by which retitleEditControlModule finds it again to change
 * the language. The preview keeps one image and redraws it, fitted and centred, when Qt asks for a
 * repaint.
 */
#include "panelkit/editcontrolmodule.h"

#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "widgets/textroom.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace kelmar {

namespace {
int s(int length) { return kelmar::scaledPixels(length); }
} // namespace

HardwarePanelWidget* buildEditControlModule(const QString& title, const QString& objectName,
                                            const QString& accessibleName, QLayout* content, QWidget* parent)
{
    auto* module = new HardwarePanelWidget(0, parent);
    module->setObjectName(objectName);
    module->setAccessibleName(accessibleName);
    module->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(module);
    layout->setContentsMargins(s(10), s(2), s(10), s(8));
    layout->setSpacing(s(2));
    auto* titleLabel = new QLabel(title, module);
    titleLabel->setObjectName(QStringLiteral("editControlModuleTitle"));
    titleLabel->setAlignment(Qt::AlignCenter);
    kelmar::growFromDesignHeight(titleLabel, 15);
    layout->addWidget(titleLabel);
    // The module's layout takes over the content layout and its widgets, so the content must not
    // already belong to another layout.
    layout->addLayout(content);
    return module;
}

void retitleEditControlModule(QWidget* root, const char* moduleObjectName, const char* titleKey,
                              const char* accessibleKey)
{
    auto* module = root ? root->findChild<QWidget*>(QLatin1String(moduleObjectName)) : nullptr;
    if (!module)
        return;
    module->setAccessibleName(kelmar::trId(accessibleKey));
    // The title's object name is the same in each module, so the search starts at the module found
    // above, not at the root.
    if (auto* title = module->findChild<QLabel*>(QStringLiteral("editControlModuleTitle")))
        title->setText(kelmar::trId(titleKey));
}

EditLivePreviewWidget::EditLivePreviewWidget(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("editLivePreview"));
    // Qt does not clear the background of an opaque widget, so paintEvent must cover its whole
    // area; this is why it fills with black before anything else.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

EditLivePreviewWidget::~EditLivePreviewWidget() = default;

void EditLivePreviewWidget::setImage(const QImage& frame)
{
    m_previewImage = frame;
    // Several frames set before the next repaint are merged, and only the newest is drawn.
    update();
}

void EditLivePreviewWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (m_previewImage.isNull())
        return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // A 1920x1080 frame in a 400x300 widget is fitted to 400x225 and starts at y = 37, leaving
    // black bars above and below.
    const QSize fitted = m_previewImage.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    p.drawImage(target, m_previewImage);
}

} // namespace kelmar
