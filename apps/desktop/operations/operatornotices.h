#pragma once

#include "runtime/uilanguage.h"

#include <QObject>
#include <QString>

namespace kelmar {

// Conditions the operator must hear about, raised by code that has no user info centre at hand. The
// main controller forwards the signal to its user info centre as a warning.
class OperatorNotices : public QObject {
    Q_OBJECT
public:
    static OperatorNotices& instance();

    void postWarning(const QString& source, const TranslatableText& text, const QString& detail);
    // A warning that stays until the operator closes it.
    void postWarningUntilClosed(const QString& source, const TranslatableText& text, const QString& detail);

signals:
    void warningPosted(const QString& source, const TranslatableText& text, const QString& detail);
    void warningUntilClosedPosted(const QString& source, const TranslatableText& text, const QString& detail);

private:
    OperatorNotices() = default;
};

} // namespace kelmar
