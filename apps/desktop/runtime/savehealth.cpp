/*
 * Turns a stream of write results into one log line and one signal per change between working and
 * failing.
 */
#include "runtime/savehealth.h"

#include <QDebug>

namespace kelmar {

SaveHealth& SaveHealth::instance()
{
    // Never destroyed: writes may still be judged from exit handlers.
    static auto* health = new SaveHealth;
    return *health;
}

void SaveHealth::noteSettingsWrite(bool written, const QString& fileName)
{
    {
        std::lock_guard lock(m_mutex);
        // The two flags are opposites, so equal values mean a change: a first false passes, a
        // second returns here.
        if (written != m_failing)
            return;
        m_failing = !written;
        m_failingFile = written ? QString() : fileName;
    }
    // The mutex is free again here, so a directly connected slot can call settingsFailing()
    // without deadlock.
    if (written) {
        qInfo().noquote() << "SETTINGS saved again to" << fileName;
        emit settingsSaveRestored(fileName);
    } else {
        qWarning().noquote() << "SETTINGS could not be saved to" << fileName;
        emit settingsSaveFailed(fileName);
    }
}

bool SaveHealth::settingsFailing() const
{
    std::lock_guard lock(m_mutex);
    return m_failing;
}

QString SaveHealth::failingSettingsFile() const
{
    std::lock_guard lock(m_mutex);
    return m_failingFile;
}

} // namespace kelmar
