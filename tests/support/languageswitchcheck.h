#pragma once

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

class QWidget;

namespace kelmar {
class UiLanguageManager;
}

namespace kelmar::test {

// Every text a widget tree shows or announces: label and button texts, accessible names and
// descriptions, tooltips, combo box entries and action texts, keyed by where they stand.
QMap<QString, QString> visibleTexts(QWidget* root);

// Switches a widget tree from English to Japanese and back. Each step answers what went wrong: in
// Japanese, the English catalogue texts still shown (texts that Japanese always writes differently);
// back in English, every text that did not return to what it was.
class LanguageSwitchCheck {
public:
    LanguageSwitchCheck(QWidget* root, kelmar::UiLanguageManager& languages);

    QStringList toJapanese();
    QStringList backToEnglish();

private:
    QWidget* m_root;
    kelmar::UiLanguageManager& m_languages;
    QMap<QString, QString> m_english;
};

} // namespace kelmar::test
