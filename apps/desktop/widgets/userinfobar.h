/*
 * Declares a view driven by the centre's signal through updateMessage, with link clicks going back
 * through handleLink.
 */
#pragma once

#include "runtime/userinfo.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;

namespace kelmar {

// The bar that shows the centre's current message, with in-application links.
class UserInfoBar : public QWidget {
    Q_OBJECT
public:
    explicit UserInfoBar(UserInfoCenter* center, QWidget* parent = nullptr);
    ~UserInfoBar() override;

    void updateMessage(UserInfoSeverity severity, const QString& source, const QString& text,
                       const QString& detail);

private:
    void handleLink(const QString& link);

    QLabel* m_severityLabel = nullptr;
    QLabel* m_sourceLabel = nullptr;
    QLabel* m_messageLabel = nullptr;
    // Not owned, and null once the centre is deleted, which may happen before the bar goes.
    QPointer<UserInfoCenter> m_center;
    // The style last applied, compared to avoid needless repolishing.
    QString m_lastSeverityStyle;
};

} // namespace kelmar
