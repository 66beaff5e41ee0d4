#pragma once

// Helpers of the settings dialog tests: reading and setting any page control by one value, a spy
// on every signal a dialog declares, and a settings path that no one can write (also as root).

#include "support/testenv.h"

#include <QAbstractSlider>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontComboBox>
#include <QLineEdit>
#include <QMetaMethod>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QVariant>

#include <memory>
#include <vector>

namespace kelmar::test {

// The value a control shows: a check box its state, a combo box its current data (a font combo
// box its family), a spin box or slider its number.
inline QVariant controlValue(QWidget* control)
{
    if (auto* check = qobject_cast<QCheckBox*>(control))
        return check->isChecked();
    if (auto* fonts = qobject_cast<QFontComboBox*>(control))
        return fonts->currentFont().family();
    if (auto* combo = qobject_cast<QComboBox*>(control))
        return combo->currentData();
    if (auto* spin = qobject_cast<QSpinBox*>(control))
        return spin->value();
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        return edit->text();
    if (auto* slider = qobject_cast<QAbstractSlider*>(control))
        return slider->value();
    return {};
}

// Changes a control as the operator would; a combo box is chosen by item data and activated.
inline void setControlValue(QWidget* control, const QVariant& value)
{
    if (auto* check = qobject_cast<QCheckBox*>(control)) {
        check->setChecked(value.toBool());
    } else if (auto* fonts = qobject_cast<QFontComboBox*>(control)) {
        fonts->setCurrentFont(QFont(value.toString()));
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        const int index = combo->findData(value);
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    } else if (auto* spin = qobject_cast<QSpinBox*>(control)) {
        spin->setValue(value.toInt());
    } else if (auto* slider = qobject_cast<QAbstractSlider*>(control)) {
        slider->setValue(value.toInt());
    }
}

// One spy per signal the object's own class declares (not those of its bases).
class SignalSpies {
public:
    explicit SignalSpies(QObject* object)
    {
        const QMetaObject* meta = object->metaObject();
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() == QMetaMethod::Signal)
                m_spies.push_back(std::make_unique<QSignalSpy>(object, method));
        }
    }
    int declared() const { return int(m_spies.size()); }
    // The names of the signals emitted since the spies were made.
    QStringList emitted() const
    {
        QStringList names;
        for (const auto& spy : m_spies) {
            if (!spy->isEmpty())
                names << QString::fromLatin1(spy->signal());
        }
        return names;
    }

private:
    std::vector<std::unique_ptr<QSignalSpy>> m_spies;
};

// While it lives, the settings path lies below a regular file: nothing can be read or written
// there, whoever runs the test. A settings object stays open on that path meanwhile, so the
// toolkit keeps one shared copy of the file for every reader, as it does for a real file: a
// refused change left in that copy would show up in the next read.
class UnwritableSettings {
public:
    explicit UnwritableSettings(const QString& writablePath) : m_writablePath(writablePath)
    {
        const QString blocker = m_dir.filePath(QStringLiteral("blocker"));
        writeFile(blocker, "a file, not a folder");
        const QString path = blocker + QStringLiteral("/user.ini");
        qApp->setProperty("kelmar.settingsFile", path);
        m_holder = std::make_unique<QSettings>(path, QSettings::IniFormat);
    }
    ~UnwritableSettings()
    {
        m_holder.reset();
        qApp->setProperty("kelmar.settingsFile", m_writablePath);
    }

private:
    QTemporaryDir m_dir;
    QString m_writablePath;
    std::unique_ptr<QSettings> m_holder;
};

// Stand-in ATEM and DeckLink add-on files in `folder`, pointed at by the two overrides, so the
// dialog builds those pages; call before the first dialog (ATEM presence is decided once per process).
inline bool useStandInAtemAndDeckLinkAddons(const QString& folder)
{
    const QString atem = folder + QStringLiteral("/kelmar-atem-addon.so");
    const QString deckLink = folder + QStringLiteral("/kelmar-decklink-addon.so");
    if (!writeFile(atem, "stand-in") || !writeFile(deckLink, "stand-in"))
        return false;
    qputenv("KELMAR_SWITCHER_ADDON_DIR", folder.toUtf8());
    qputenv("KELMAR_DECKLINK_ADDON_FILE", deckLink.toUtf8());
    return true;
}

// Writes the values into a settings file, and reads one back as the text the file holds.
inline void storeSettings(const QString& path, const QVariantMap& values)
{
    QSettings settings(path, QSettings::IniFormat);
    for (auto it = values.begin(); it != values.end(); ++it)
        settings.setValue(it.key(), it.value());
}
inline QString storedSetting(const QString& path, const QString& key)
{
    return QSettings(path, QSettings::IniFormat).value(key).toString();
}

inline QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace kelmar::test
