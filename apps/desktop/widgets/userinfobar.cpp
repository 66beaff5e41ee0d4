/*
 * Shows the centre's current message as a row of a severity tag, a source tag and a wrapping text.
 * The constructor builds the labels, subscribes to the centre and runs one update for the message
 * already there. From then on each messageChanged goes through updateMessage, which sets the
 * texts, links, accessible texts and style afresh from its arguments and the centre's state at
 * that moment. Clicked links come back through handleLink, which turns their target word into a
 * call on the centre. The bar does not own the centre and keeps working as a plain view when there
 * is none.
 */
#include "widgets/userinfobar.h"

#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>

namespace kelmar {

UserInfoBar::UserInfoBar(UserInfoCenter* center, QWidget* parent) : QWidget(parent), m_center(center)
{
    setObjectName(QStringLiteral("userInfoBar"));
    setAttribute(Qt::WA_StyledBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    setMinimumHeight(kelmar::scaledPixels(34));

    m_severityLabel = new QLabel(this);
    m_severityLabel->setObjectName(QStringLiteral("userInfoSeverityLabel"));
    m_severityLabel->setAlignment(Qt::AlignCenter);
    m_severityLabel->setMinimumWidth(kelmar::scaledPixels(58));
    m_severityLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);

    m_sourceLabel = new QLabel(this);
    m_sourceLabel->setObjectName(QStringLiteral("userInfoSourceLabel"));
    m_sourceLabel->setAlignment(Qt::AlignCenter);
    m_sourceLabel->setMinimumWidth(kelmar::scaledPixels(62));
    m_sourceLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);

    m_messageLabel = new QLabel(this);
    m_messageLabel->setObjectName(QStringLiteral("userInfoMessageLabel"));
    m_messageLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_messageLabel->setWordWrap(true);
    // The link targets are bare words such as "close", not addresses. With external opening on,
    // QLabel would hand them to the desktop instead of emitting linkActivated.
    m_messageLabel->setOpenExternalLinks(false);
    m_messageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                            | Qt::LinksAccessibleByKeyboard);
    m_messageLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kelmar::scaledPixels(6), kelmar::scaledPixels(3), kelmar::scaledPixels(8),
                               kelmar::scaledPixels(3));
    layout->setSpacing(kelmar::scaledPixels(6));
    // The two tags keep their text's height, centred beside a message of several lines.
    layout->addWidget(m_severityLabel, 0, Qt::AlignVCenter);
    layout->addWidget(m_sourceLabel, 0, Qt::AlignVCenter);
    layout->addWidget(m_messageLabel, 1);

    // Without a centre the labels stay empty and nothing is connected; updateMessage can still be
    // called directly.
    if (!center)
        return;
    // The centre is the context object, so the connection ends with the centre; it also ends with
    // the label, which the bar owns, so the captured this cannot dangle.
    connect(m_messageLabel, &QLabel::linkActivated, center, [this](const QString& link) { handleLink(link); });
    connect(center, &UserInfoCenter::messageChanged, this, &UserInfoBar::updateMessage);
    // The signal reports later changes only, so a message raised before the bar existed is fetched
    // here.
    updateMessage(center->severity(), center->source(), center->text(), center->detail());
}

UserInfoBar::~UserInfoBar() = default;

// The words compared here must match the targets updateMessage writes into its links; another word
// is ignored.
void UserInfoBar::handleLink(const QString& link)
{
    if (!m_center)
        return;
    if (link == QLatin1String("audio-settings"))
        m_center->requestAudioSettings();
    else if (link == QLatin1String("pfl-yes"))
        m_center->answerPflQuestion(true);
    else if (link == QLatin1String("pfl-no"))
        m_center->answerPflQuestion(false);
    else if (link == QLatin1String("close"))
        m_center->closeCurrentMessage();
}

void UserInfoBar::updateMessage(UserInfoSeverity severity, const QString& source, const QString& text,
                                const QString& detail)
{
    // With no message only the labels are hidden: the bar itself stays and keeps its minimum
    // height.
    const bool visible = severity != UserInfoSeverity::None;
    m_severityLabel->setVisible(visible);
    m_sourceLabel->setVisible(visible);
    m_messageLabel->setVisible(visible);

    // Stays empty for a severity other than the three below.
    QString severityText;
    if (severity == UserInfoSeverity::Success)
        severityText = kelmar::trId("info.severity.success");
    else if (severity == UserInfoSeverity::Warning)
        severityText = kelmar::trId("info.severity.warning");
    else if (severity == UserInfoSeverity::Error)
        severityText = kelmar::trId("info.severity.error");
    m_severityLabel->setText(severityText);

    static const struct {
        const char* word;
        const char* id;
    } kSources[] = {{"SYSTEM", "info.source.system"},
                    {"PLAYLIST", "info.source.playlist"},
                    {"PROGRAM", "info.source.program"},
                    {"EDIT", "info.source.edit"},
                    {"UVC", "info.source.uvc"}};
    // A source that is not in the table, which is matched by exact case, is shown as it came.
    QString sourceText = source;
    for (const auto& row : kSources) {
        if (source == QLatin1String(row.word)) {
            sourceText = kelmar::trId(row.id);
            break;
        }
    }
    m_sourceLabel->setText(sourceText);

    // Both flags are false without a centre, so the branch that builds links may use m_center
    // unchecked.
    const bool offersAudio = m_center && m_center->offersAudioSettings();
    const bool closes = m_center && visible && m_center->currentStaysUntilClosed();
    if (offersAudio || closes) {
        // Rich text would otherwise paint anchors in the palette's link colour; the label's own
        // text colour keeps them in line with the message.
        const QString color = m_messageLabel->palette().color(QPalette::WindowText).name();
        const auto link = [&color](const char* target, const QString& label) {
            return QStringLiteral("<a href=\"%1\" style=\"color: %2; text-decoration: underline;\">%3</a>")
                .arg(QLatin1String(target), color, label);
        };
        // Escaping comes first, so markup in the message shows as characters and the line breaks
        // added next survive: "a<b", newline, "c" becomes "a&lt;b<br>c".
        QString html = text.toHtmlEscaped();
        html.replace(u'\n', QLatin1String("<br>"));
        if (m_center->hasPflQuestion()) {
            html += QStringLiteral(" &nbsp; ") + link("pfl-yes", QStringLiteral("Yes"));
            html += QStringLiteral(" / ") + link("pfl-no", QStringLiteral("No"));
        }
        if (offersAudio)
            html += QStringLiteral(" &nbsp; ")
                + link("audio-settings", kelmar::trId("info.action.audio_settings").toHtmlEscaped());
        if (closes)
            html += QStringLiteral(" &nbsp; ") + link("close", kelmar::trId("info.action.close").toHtmlEscaped());
        m_messageLabel->setTextFormat(Qt::RichText);
        m_messageLabel->setText(html);
    } else {
        // Plain text is set explicitly because the label's automatic mode could take a message
        // with angle brackets for markup.
        m_messageLabel->setTextFormat(Qt::PlainText);
        m_messageLabel->setText(text);
    }

    if (visible) {
        setToolTip(kelmar::plainToolTip(detail));
        setAccessibleName(
            kelmar::fillPlaceholders(kelmar::trId("info.accessible.summary"), {severityText, sourceText, text}));
        setAccessibleDescription(detail);
    } else {
        setToolTip(QString());
        setAccessibleName(QString());
        setAccessibleDescription(QString());
    }

    const QString style = severityStyleName(severity);
    // Property selectors of a style sheet are matched when a widget is polished, so a new severity
    // needs both widgets polished again. An unchanged one skips that work.
    if (style != m_lastSeverityStyle) {
        setProperty("severity", style);
        m_lastSeverityStyle = style;
        for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(m_severityLabel)}) {
            w->style()->unpolish(w);
            w->style()->polish(w);
            w->update();
        }
    }
    // The new words take their room now, not a frame later when the queued layout pass runs: the
    // bar's own row, and the height a longer message needs from the layout it sits in.
    layout()->activate();
    // updateGeometry marks the holder's layout as out of date; without it activate() could find
    // the layout still valid and do nothing. A bar without a parent has no holder to adjust.
    if (QWidget* holder = parentWidget(); holder && holder->layout()) {
        updateGeometry();
        holder->layout()->activate();
    }
}

} // namespace kelmar
