#include "widgets/textroom.h"

#include "runtime/uiscale.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>

namespace kelmar {
namespace {

constexpr int kProbe = 200; // a size large enough that the style's frame and padding are all it takes off

// What the style takes off a control's height around the line of text (frame, border, padding).
int verticalChrome(QWidget* w)
{
    const QRect probe(0, 0, kProbe, kProbe);
    QStyle* style = w->style();
    if (qobject_cast<QPushButton*>(w)) {
        QStyleOptionButton option;
        option.initFrom(w);
        option.rect = probe;
        return kProbe - style->subElementRect(QStyle::SE_PushButtonContents, &option, w).height();
    }
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(w)) {
        QStyleOptionSpinBox option;
        option.initFrom(w);
        option.rect = probe;
        option.frame = spin->hasFrame();
        option.buttonSymbols = spin->buttonSymbols();
        int chrome = kProbe - style->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxEditField, w).height();
        // A style sheet may frame the line edit inside as well.
        if (auto* edit = spin->findChild<QLineEdit*>()) {
            const QMargins margins = edit->contentsMargins();
            chrome += margins.top() + margins.bottom();
        }
        return chrome;
    }
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        QStyleOptionComboBox option;
        option.initFrom(w);
        option.rect = probe;
        option.frame = combo->hasFrame();
        option.editable = combo->isEditable();
        return kProbe - style->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, w).height();
    }
    const QMargins margins = w->contentsMargins();
    int chrome = margins.top() + margins.bottom();
    if (auto* label = qobject_cast<QLabel*>(w))
        chrome += 2 * std::max(label->margin(), 0);
    return chrome;
}

// What the control's words need. A label's own hint takes in its minimum size, so it is measured
// from its text; a wrapped or rich label is left to its layout.
QSize textSize(QWidget* w)
{
    auto* label = qobject_cast<QLabel*>(w);
    if (!label)
        return w->sizeHint();
    if (label->wordWrap() || label->textFormat() == Qt::RichText
        || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
        return QSize();
    const QMargins margins = label->contentsMargins();
    const int inset = 2 * (std::max(label->margin(), 0) + std::max(label->indent(), 0));
    return label->fontMetrics().size(Qt::TextShowMnemonic, label->text())
        + QSize(margins.left() + margins.right() + inset, margins.top() + margins.bottom());
}

// Re-measures the control whenever its font, style or language changes (a skin, text size or scale applied).
class TextRoom : public QObject {
public:
    TextRoom(QWidget* widget, QSize designSize) : QObject(widget), m_widget(widget), m_designSize(designSize)
    {
        setObjectName(QStringLiteral("textRoom"));
        widget->installEventFilter(this);
        // Not every style tells where a spin box puts its line edit: the edit's own size does.
        if (qobject_cast<QAbstractSpinBox*>(widget)) {
            m_edit = widget->findChild<QLineEdit*>();
            if (m_edit)
                m_edit->installEventFilter(this);
        }
        fit();
    }

    void setDesignSize(QSize designSize)
    {
        m_designSize = designSize;
        fit();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_widget) {
            switch (event->type()) {
            case QEvent::FontChange:
            case QEvent::StyleChange:
            case QEvent::LanguageChange:
                // Measured now and once more after the control and its owner have handled the change
                // (new texts, frame widths, cached hints).
                fit();
                fitLater();
                break;
            case QEvent::Polish:
                fit();
                break;
            default:
                break;
            }
        }
        if (watched == m_edit && event->type() == QEvent::Resize) {
            const int chrome = m_widget->height() - m_edit->contentsRect().height();
            if (chrome > m_measuredChrome) {
                m_measuredChrome = chrome;
                fit();
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void fitLater()
    {
        if (m_fitPending)
            return;
        m_fitPending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_fitPending = false;
                fit();
            },
            Qt::QueuedConnection);
    }

    // The least size is the design size, the size hint (so no layout squeezes the words) and a line of
    // the font inside the style's frame, whichever is largest.
    void fit()
    {
        const QSize hint = textSize(m_widget);
        QSize least = m_designSize.expandedTo(hint);
        const int chrome = std::max(verticalChrome(m_widget), m_measuredChrome);
        least.setHeight(std::max(least.height(), m_widget->fontMetrics().height() + chrome));
        // A spin box's hint leaves one pixel each side of its text; its line edit keeps two.
        if (qobject_cast<QAbstractSpinBox*>(m_widget))
            least.setWidth(std::max(least.width(), hint.width() + 2));
        m_widget->setMinimumSize(least);
    }

    QWidget* m_widget;
    QLineEdit* m_edit = nullptr;
    QSize m_designSize;
    int m_measuredChrome = 0;
    bool m_fitPending = false;
};

} // namespace

void growFromDesignSize(QWidget* widget, QSize designSize)
{
    widget->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    widget->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    for (QObject* child : widget->children())
        if (auto* room = dynamic_cast<TextRoom*>(child)) {
            room->setDesignSize(designSize);
            return;
        }
    new TextRoom(widget, designSize);
}

void growFromDesignSize(QWidget* widget, int designWidth, int designHeight)
{
    growFromDesignSize(widget, scaledSize(designWidth, designHeight));
}

void growFromDesignHeight(QWidget* widget, int designHeight, QSizePolicy::Policy horizontal)
{
    growFromDesignSize(widget, QSize(0, scaledPixels(designHeight)));
    widget->setSizePolicy(horizontal, QSizePolicy::Fixed);
}

} // namespace kelmar
