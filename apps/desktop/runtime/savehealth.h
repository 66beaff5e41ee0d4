#pragma once

#include <QObject>
#include <QString>

#include <mutex>

namespace kelmar {

// Whether the settings the operator changes reach the settings file. Every judged write reports
// here; a failure is announced once, at the first failed write of an episode, and the end of the
// episode once, at the first write that lands again. Any thread may report; the signals are meant
// for queued connections.
class SaveHealth : public QObject {
    Q_OBJECT
public:
    static SaveHealth& instance();

    void noteSettingsWrite(bool written, const QString& fileName);
    bool settingsFailing() const;
    // The file of the current failed episode; empty while writes land.
    QString failingSettingsFile() const;

signals:
    void settingsSaveFailed(const QString& fileName);
    void settingsSaveRestored(const QString& fileName);

private:
    SaveHealth() = default;
    mutable std::mutex m_mutex;
    bool m_failing = false;
    QString m_failingFile;
};

} // namespace kelmar
