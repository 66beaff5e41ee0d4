#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

namespace kelmar {

// A warning that comes again and again (a switcher that fails to connect every few seconds) goes to
// the log once per minute: the first at once, the repeats of the same text counted and written with
// their count when its minute ends, so one fault does not bury the others.
class WarningRepeats : public QObject {
public:
    explicit WarningRepeats(QString prefix, QObject* parent = nullptr);
    ~WarningRepeats() override;

    // The minute; shorter for the tests.
    void setWindowMs(int ms);
    int windowMs() const { return m_windowMs; }

    void warn(const QString& text);

private:
    struct Repeat {
        int count = 0;
    };
    void endWindow();

    QString m_prefix;
    int m_windowMs = 60000;
    QHash<QString, Repeat> m_open; // texts logged in this window, with the repeats since
    QTimer m_timer;
};

} // namespace kelmar
