#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QCoreApplication;
class QTranslator;

namespace kelmar {
Q_NAMESPACE

enum class UiLanguage { English = 0, Japanese = 1 };
Q_ENUM_NS(UiLanguage)

struct UiLanguageInfo {
    UiLanguage language;
    QString code;
    QString nativeName;
    QString catalogue;
};

// The text of an id in the installed catalogue; the id itself when no catalogue has it.
QString trId(const char* id);
// The text of an id in the given language's catalogue, whichever language is installed; the id
// itself when that catalogue lacks it. For a window that keeps a language of its own.
QString trIdIn(UiLanguage language, const char* id);

// Fills %1..%n of a text in one pass: the i-th argument replaces the i-th lowest placeholder number.
// Arguments are never scanned again, so an argument that holds "%2" stays as it is.
QString fillPlaceholders(const QString& text, const QStringList& arguments);

class UiLanguageManager : public QObject {
    Q_OBJECT
public:
    explicit UiLanguageManager(QCoreApplication* application, QObject* parent = nullptr);
    ~UiLanguageManager() override;

    UiLanguage language() const;
    static const QList<UiLanguageInfo>& languages();
    static UiLanguage storedLanguage();

    bool setLanguage(UiLanguage language, QString* error = nullptr);
    bool applyStoredLanguage(QString* error = nullptr);

signals:
    void languageChanged(kelmar::UiLanguage language);

private:
    enum class SaveChoice { Save, DoNotSave };
    bool switchLanguage(UiLanguage language, SaveChoice save, QString* error);
    void installQtTranslations(const QString& code);

    QPointer<QCoreApplication> m_application;
    QTranslator* m_translator = nullptr;
    QTranslator* m_qtTranslator = nullptr;
    UiLanguage m_language = UiLanguage::English;
};

// A text kept for later display: an id with arguments resolved in the current language each time,
// or a final plain text.
class TranslatableText {
public:
    TranslatableText() = default;
    TranslatableText(const char* id);
    static TranslatableText fromPlainText(const QString& text);

    TranslatableText arg(const QString& value) const;
    TranslatableText arg(int value) const;
    TranslatableText argLongLong(qint64 value) const;

    QString toString() const;
    bool isEmpty() const;

    const QByteArray& id() const { return m_id; }
    const QStringList& arguments() const { return m_arguments; }
    const QString& plainText() const { return m_plainText; }

    bool operator==(const TranslatableText& other) const = default;

private:
    QByteArray m_id;
    QStringList m_arguments;
    QString m_plainText;
};

} // namespace kelmar
