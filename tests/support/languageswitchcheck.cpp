/*
 * Finds texts that a language switch leaves behind by comparing snapshots of a widget tree.
 * toJapanese stores the English snapshot in m_english, switches, and looks for English catalogue
 * texts among those shown; backToEnglish switches back and compares with that snapshot, so it must
 * run second. Both match texts by key, which works only while the tree keeps its widgets and
 * actions in the same order.
 */
#include "support/languageswitchcheck.h"

#include "i18n/textids.h"
#include "runtime/uilanguage.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QLabel>
#include <QRegularExpression>
#include <QWidget>

namespace kelmar::test {

QMap<QString, QString> visibleTexts(QWidget* root)
{
    QMap<QString, QString> texts;
    // One counter runs through widgets and then actions, which keeps keys unique when object names
    // are empty or repeated. The third widget, if named save, gives "save#2.text".
    int index = 0;
    const auto put = [&texts](const QString& key, const char* what, const QString& value) {
        if (!value.isEmpty())
            texts.insert(key + QLatin1Char('.') + QLatin1String(what), value);
    };
    // findChildren returns descendants only, so the texts of root itself are not included.
    for (QWidget* w : root->findChildren<QWidget*>()) {
        const QString key = w->objectName() + QLatin1Char('#') + QString::number(index++);
        put(key, "accessibleName", w->accessibleName());
        put(key, "accessibleDescription", w->accessibleDescription());
        put(key, "toolTip", w->toolTip());
        if (auto* label = qobject_cast<QLabel*>(w))
            put(key, "text", label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(w))
            put(key, "text", button->text());
        if (auto* combo = qobject_cast<QComboBox*>(w)) {
            for (int i = 0; i < combo->count(); ++i)
                put(key, qPrintable(QStringLiteral("item%1").arg(i)), combo->itemText(i));
        }
    }
    for (QAction* action : root->findChildren<QAction*>())
        put(QStringLiteral("action#") + QString::number(index++), "text", action->text());
    return texts;
}

LanguageSwitchCheck::LanguageSwitchCheck(QWidget* root, kelmar::UiLanguageManager& languages)
    : m_root(root), m_languages(languages)
{
}

QStringList LanguageSwitchCheck::toJapanese()
{
    m_languages.setLanguage(kelmar::UiLanguage::English);
    // Delivers queued language changes at once, so widgets that retranslate on them are done
    // before their texts are read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    m_english = visibleTexts(m_root);
    QHash<QString, QString> englishOf;
    // Must happen before the switch, because trId answers in the current language.
    for (const QString& id : kelmar::allTextIds())
        englishOf.insert(id, kelmar::trId(qPrintable(id)));

    QStringList problems;
    if (!m_languages.setLanguage(kelmar::UiLanguage::Japanese))
        return {QStringLiteral("the Japanese catalogue could not be installed")};
    // An English text counts only when no id keeps it in Japanese; short words are left out.
    QSet<QString> englishOnly;
    QSet<QString> keptInJapanese;
    for (auto it = englishOf.cbegin(); it != englishOf.cend(); ++it) {
        if (kelmar::trId(qPrintable(it.key())) == it.value())
            keptInJapanese.insert(it.value());
        else if (it.value().size() > 3)
            englishOnly.insert(it.value());
    }
    // Two ids can share an English text. If one "Port" is translated and another stays "Port", the
    // word is in both sets and seeing it proves nothing, so it is dropped.
    englishOnly.subtract(keptInJapanese);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    const QMap<QString, QString> japanese = visibleTexts(m_root);
    // A widget may join several catalogue texts; "A / B" is checked as "A" and "B", and each part
    // must equal a catalogue text as a whole.
    static const QRegularExpression parts(QStringLiteral(" / |\\n|\\. "));
    for (auto it = japanese.cbegin(); it != japanese.cend(); ++it) {
        for (const QString& part : it.value().split(parts)) {
            if (englishOnly.contains(part.trimmed()))
                problems << it.key() + QStringLiteral(": ") + part;
        }
    }
    return problems;
}

QStringList LanguageSwitchCheck::backToEnglish()
{
    QStringList problems;
    m_languages.setLanguage(kelmar::UiLanguage::English);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    const QMap<QString, QString> back = visibleTexts(m_root);
    for (auto it = m_english.cbegin(); it != m_english.cend(); ++it) {
        // A key that has vanished yields an empty string, which differs from the stored value
        // since empty texts are not stored, so it is reported too.
        if (back.value(it.key()) != it.value())
            problems << it.key() + QStringLiteral(": ") + back.value(it.key());
    }
    // The loop above sees only keys known before; this one catches texts that were empty or absent
    // then.
    for (auto it = back.cbegin(); it != back.cend(); ++it) {
        if (!m_english.contains(it.key()))
            problems << it.key() + QStringLiteral(" appeared: ") + it.value();
    }
    return problems;
}

} // namespace kelmar::test
