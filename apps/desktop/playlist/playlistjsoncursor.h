#pragma once

#include <QString>

#include <string_view>

namespace kelmar {

// Reads JSON straight from its UTF-8 bytes, in the strict form the playlist writers produce, and
// keeps the counts the document limits are checked on: every value once, every string and key in
// UTF-16 code units. A read either yields what QJsonDocument holds for the same text or fails; a
// failed cursor is spent, and its caller reads the document through Qt's tree instead.
class PlaylistJsonCursor
{
public:
    enum class Step { Next, End, Fail };

    PlaylistJsonCursor(const char *begin, const char *end);

    // A container opens; the steps then walk it up to its closing bracket.
    bool beginObject();
    bool beginArray();
    // The next member of the open object: its key, with the cursor at its value.
    Step nextMember(std::string_view *key);
    // The next element of the open array, with the cursor at it.
    Step nextElement();

    // The first byte of the value at the cursor, or 0 at the end of the text.
    char peek() const { return m_p < m_end ? *m_p : '\0'; }
    bool readString(QString *out);
    // A string of printable ASCII without escapes, as words and decimal ids are written.
    bool readWord(std::string_view *out);
    // An integer in its plain form (no fraction, exponent or leading zero; at most 18 digits)
    // within [min, max].
    bool readInteger(qint64 min, qint64 max, qint64 *out);
    bool readBool(bool *out);
    bool readNull();
    // Passes over the object or array at the cursor and gives its text, for Qt to parse on its
    // own; the caller adds its counts.
    bool skipContainer(std::string_view *text);
    void addValue() { ++m_values; }
    bool addText(qint64 units);
    // Nothing but blanks is left.
    bool atEnd();

    qint64 valueCount() const { return m_values; }

private:
    void skipBlanks();
    bool open(char bracket);
    // Past the comma to the next member or element, or past the closing bracket.
    Step nextStep(char close);
    const char *plainRun(const char *from) const;
    bool readEscapedOrWide(const char *start, QString *out);

    const char *m_p;
    const char *const m_end;
    bool m_justOpened = false; // the next step is the first of a container
    qint64 m_values = 0;
    qint64 m_units = 0;
};

} // namespace kelmar
