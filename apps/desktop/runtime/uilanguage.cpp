/*
 * Looks up interface texts by id and switches the language they come from. Both public ways of
 * changing the language end in switchLanguage(), which loads a catalogue, installs it in the
 * application, swaps Qt's own texts and then emits languageChanged. trId() reads whatever is
 * installed at that moment, while trIdIn() keeps separate catalogues that never touch the
 * application. TranslatableText stores the id and arguments instead of the result, so its text
 * follows a later switch.
 */
#include "runtime/uilanguage.h"

#include "runtime/productprofile.h"
#include "runtime/settingskeys.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTranslator>

#include <algorithm>
#include <map>

namespace kelmar {

QString trId(const char* id)
{
    const QString text = qtTrId(id);
    // qtTrId answers the id for a missing entry; keep that explicit for an empty translation too.
    return text.isEmpty() ? QString::fromUtf8(id) : text;
}

QString trIdIn(UiLanguage language, const char* id)
{
    // Loaded once each and never unloaded: the catalogues are part of the program's resources.
    static const std::map<UiLanguage, const QTranslator*> catalogues = [] {
        std::map<UiLanguage, const QTranslator*> loaded;
        for (const UiLanguageInfo& row : UiLanguageManager::languages()) {
            auto* translator = new QTranslator;
            // A catalogue that fails to load gets no entry, so lookups in that language return the
            // id.
            if (translator->load(row.catalogue))
                loaded[row.language] = translator;
            else
                delete translator;
        }
        return loaded;
    }();
    const auto found = catalogues.find(language);
    const QString text = found == catalogues.end() ? QString() : found->second->translate(nullptr, id);
    return text.isEmpty() ? QString::fromUtf8(id) : text;
}

// Numbers are ranked, not used as indexes: "%3 of %1" with {"a", "b"} ranks 1 and 3, giving "b of
// a". Placeholders beyond the last argument stay in the text. At most two digits are read, so
// "%123" is placeholder 12 followed by a "3".
QString fillPlaceholders(const QString& text, const QStringList& arguments)
{
    if (arguments.isEmpty())
        return text;
    static const QRegularExpression placeholder(QStringLiteral("%(\\d{1,2})"));
    std::vector<int> numbers;
    for (auto it = placeholder.globalMatch(text); it.hasNext();)
        numbers.push_back(it.next().captured(1).toInt());
    std::sort(numbers.begin(), numbers.end());
    // Repeats must count once, or "%1 %1 %2" would use up an argument for the second "%1".
    // unique() drops only neighbours, hence the sort before it.
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    std::map<int, QString> replacement;
    for (size_t i = 0; i < numbers.size() && i < size_t(arguments.size()); ++i)
        replacement[numbers[i]] = arguments.at(qsizetype(i));

    QString out;
    out.reserve(text.size());
    qsizetype last = 0;
    for (auto it = placeholder.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const auto found = replacement.find(m.captured(1).toInt());
        // Skipping leaves the copy position where it was, so the unfilled placeholder is copied
        // along with the next stretch of text.
        if (found == replacement.end())
            continue;
        out += QStringView(text).mid(last, m.capturedStart() - last);
        out += found->second;
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

UiLanguageManager::UiLanguageManager(QCoreApplication* application, QObject* parent)
    : QObject(parent)
    , m_application(application)
{
}

// The translators have no parent object and are deleted here. The application pointer clears
// itself if the application is destroyed first, and the removal is then skipped.
UiLanguageManager::~UiLanguageManager()
{
    if (m_application && m_translator)
        m_application->removeTranslator(m_translator);
    if (m_application && m_qtTranslator)
        m_application->removeTranslator(m_qtTranslator);
    delete m_translator;
    delete m_qtTranslator;
}

UiLanguage UiLanguageManager::language() const
{
    return m_language;
}

const QList<UiLanguageInfo>& UiLanguageManager::languages()
{
    static const QList<UiLanguageInfo> table{
        {UiLanguage::English, QStringLiteral("en"), QStringLiteral("English"), QStringLiteral(":/i18n/kelmar_en.qm")},
        {UiLanguage::Japanese, QStringLiteral("ja"), QString::fromUtf8("日本語"), QStringLiteral(":/i18n/kelmar_ja.qm")},
    };
    return table;
}

// A missing or unknown code yields English, so the result is always a language in the table.
UiLanguage UiLanguageManager::storedLanguage()
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    const QString code = settings.value(QLatin1String(SettingsKey::UiLanguage), QStringLiteral("en")).toString();
    for (const UiLanguageInfo& row : languages()) {
        if (row.code == code)
            return row.language;
    }
    return UiLanguage::English;
}

// False does not always mean the old language is still active: if only saving failed, the new one
// is already in use.
bool UiLanguageManager::setLanguage(UiLanguage language, QString* error)
{
    return switchLanguage(language, SaveChoice::Save, error);
}

bool UiLanguageManager::applyStoredLanguage(QString* error)
{
    // The stored language is already in the file: writing it back would only turn a read-only
    // settings file into a reason to fall back to English on every start.
    const UiLanguage stored = storedLanguage();
    if (switchLanguage(stored, SaveChoice::DoNotSave, error))
        return true;
    if (stored == UiLanguage::English)
        return false;
    // If the fallback succeeds, the call returns true and the error is cleared. The stored choice
    // stays untouched for the next start.
    return switchLanguage(UiLanguage::English, SaveChoice::DoNotSave, error);
}

// Qt's own dialog texts ("Look in:", "Cancel") follow the UI language; a missing catalogue leaves them English.
void UiLanguageManager::installQtTranslations(const QString& code)
{
    // The old catalogue goes first even if the new one then fails to load; otherwise Qt's dialogs
    // would stay in the previous language.
    if (m_qtTranslator) {
        m_application->removeTranslator(m_qtTranslator);
        delete m_qtTranslator;
        m_qtTranslator = nullptr;
    }
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto* translator = new QTranslator;
    const bool loaded = translator->load(QStringLiteral("qtbase_") + code, folder);
    qInfo() << "READ_SOURCE translation" << qPrintable(folder + QStringLiteral("/qtbase_") + code) << "loaded=" << loaded;
    if (!loaded) {
        delete translator;
        return;
    }
    m_qtTranslator = translator;
    m_application->installTranslator(m_qtTranslator);
}

bool UiLanguageManager::switchLanguage(UiLanguage language, SaveChoice save, QString* error)
{
    const auto& table = languages();
    const auto row = std::find_if(table.begin(), table.end(),
                                  [language](const UiLanguageInfo& info) { return info.language == language; });
    if (!m_application || row == table.end()) {
        if (error)
            *error = trId("settings.language.unknown");
        return false;
    }

    // The new catalogue is loaded before the current one is touched, so a failure leaves the
    // interface as it was.
    auto* translator = new QTranslator;
    const bool loaded = translator->load(row->catalogue);
    qInfo() << "READ_SOURCE translation" << qPrintable(row->catalogue) << "loaded=" << loaded;
    if (!loaded) {
        delete translator;
        if (error)
            *error = fillPlaceholders(trId("settings.language.load_failed"), {row->catalogue});
        return false;
    }

    QTranslator* previous = m_translator;
    if (previous)
        m_application->removeTranslator(previous);
    m_translator = translator;
    delete previous;
    m_application->installTranslator(m_translator);
    installQtTranslations(row->code);
    m_language = language;
    // Emitted after both catalogues and m_language are updated, so a slot that calls trId() or
    // language() gets the new state.
    emit languageChanged(language);

    // Saving comes last and a failure is not rolled back: the switch holds for this run, but the
    // next start reads the old code.
    if (save == SaveChoice::Save && !storeSettingsValue(SettingsKey::UiLanguage, row->code)) {
        if (error)
            *error = trId("settings.language.save_failed");
        return false;
    }
    if (error)
        error->clear();
    return true;
}

TranslatableText::TranslatableText(const char* id)
    : m_id(id)
{
}

// The empty id is what marks a text as plain; toString() then returns it without lookup or
// placeholder filling.
TranslatableText TranslatableText::fromPlainText(const QString& text)
{
    TranslatableText t;
    t.m_plainText = text;
    return t;
}

// Returns an extended copy and leaves this object unchanged, so the result must be used. In a
// chain, the first call fills the lowest-numbered placeholder.
TranslatableText TranslatableText::arg(const QString& value) const
{
    TranslatableText t = *this;
    t.m_arguments.append(value);
    return t;
}

TranslatableText TranslatableText::arg(int value) const
{
    return arg(QString::number(value));
}

TranslatableText TranslatableText::argLongLong(qint64 value) const
{
    return arg(QString::number(value));
}

QString TranslatableText::toString() const
{
    if (m_id.isEmpty())
        return m_plainText;
    return kelmar::fillPlaceholders(kelmar::trId(m_id.constData()), m_arguments);
}

bool TranslatableText::isEmpty() const
{
    return m_id.isEmpty() && m_plainText.isEmpty();
}

} // namespace kelmar
