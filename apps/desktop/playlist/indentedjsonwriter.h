#pragma once

#include <QByteArray>
#include <QString>
#include <QString>
#include <QVarLengthArray>

namespace kelmar {

// Writes JSON text straight from records, byte for byte in the indented form of QJsonDocument
// (four spaces a level, one member a line), so a large document is not first built as a tree.
// The caller gives the members of each object in ascending order of their keys, as QJsonObject
// keeps them. A raw U+FEFF in a string is written as the escape "\ufeff".
class IndentedJsonWriter
{
public:
    explicit IndentedJsonWriter(qsizetype reserveBytes = 0);

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // Starts a member of the current object; its value follows.
    void key(QLatin1String name);

    void value(const QString &text);
    // Text known to need no escaping, such as an enumeration's word.
    void value(QLatin1String plainText);
    void value(qint64 number);
    void value(int number) { value(qint64(number)); }
    void value(bool flag);
    void nullValue();
    // A whole value given as the indented text QJsonDocument writes for it on its own.
    void indentedValue(const QByteArray &standaloneIndented);

    // The text of the top-level value, ending in a line break as QJsonDocument's does.
    QByteArray take();

private:
    void beforeValue();
    void close(char bracket);
    void indent(int level);

    QByteArray m_out;
    QVarLengthArray<bool, 16> m_hasMembers; // per open container: has it a member yet
    bool m_keyPending = false;              // a key is written and waits for its value
};

} // namespace kelmar
