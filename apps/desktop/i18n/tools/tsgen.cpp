// Turns the text table (id, English, Japanese; tab separated) into two id-based Qt .ts files.
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QSet>
#include <QTextStream>
#include <QXmlStreamWriter>

#include <cstdio>

namespace {

// Reads left to right and consumes each escape as a pair, so a field holding two backslashes and
// an n gives one backslash and an n, not a line break. For a character other than n or t, only the
// backslash is dropped.
QString unescape(const QString& field)
{
    QString out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const QChar c = field.at(i);
        // A backslash in last position has no partner to escape and is kept as it is.
        if (c != QLatin1Char('\\') || i + 1 == field.size()) {
            out += c;
            continue;
        }
        const QChar n = field.at(++i);
        if (n == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else if (n == QLatin1Char('t'))
            out += QLatin1Char('\t');
        else
            out += n;
    }
    return out;
}

struct Row {
    QString id;
    QString english;
    QString japanese;
};

// English is the source text in both outputs; the japanese flag only selects the translation.
// QSaveFile replaces the target at commit, so a run that fails before that leaves the previous
// file in place.
bool writeTs(const QString& path, const QString& language, const QList<Row>& rows, bool japanese)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeDTD(QStringLiteral("<!DOCTYPE TS>"));
    xml.writeStartElement(QStringLiteral("TS"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("2.1"));
    xml.writeAttribute(QStringLiteral("language"), language);
    xml.writeStartElement(QStringLiteral("context"));
    xml.writeTextElement(QStringLiteral("name"), QString());
    for (const Row& row : rows) {
        xml.writeStartElement(QStringLiteral("message"));
        xml.writeAttribute(QStringLiteral("id"), row.id);
        xml.writeTextElement(QStringLiteral("source"), row.english);
        xml.writeTextElement(QStringLiteral("translation"), japanese ? row.japanese : row.english);
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    // commit() also returns false when an earlier write to the file failed, which is why the
    // writes above are not checked one by one.
    return file.commit();
}

} // namespace

// Exits with 2 for wrong usage and 1 for unreadable, malformed or unwritable data. The whole table
// is checked before writeTs opens an output, so a bad row leaves both .ts files untouched.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: kelmar-tsgen <texts.tsv> <out_en.ts> <out_ja.ts>\n");
        return 2;
    }
    QFile input(args.at(1));
    if (!input.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "kelmar-tsgen: cannot read %s\n", qPrintable(args.at(1)));
        return 1;
    }
    QList<Row> rows;
    QSet<QString> seen;
    int lineNumber = 0;
    QTextStream in(&input);
    in.setEncoding(QStringConverter::Utf8);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        // Counted before comments and blank lines are skipped, so reported numbers match the table
        // as an editor shows it.
        ++lineNumber;
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Empty parts are kept: an id followed by two tabs and a text still gives three fields and
        // fails on the empty text check. A raw tab inside a text would make a fourth field, so it
        // has to be written as an escape.
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() != 3 || fields.at(0).isEmpty()) {
            std::fprintf(stderr, "%s:%d: expected id<TAB>English<TAB>Japanese\n", qPrintable(args.at(1)), lineNumber);
            return 1;
        }
        if (fields.at(1).isEmpty() || fields.at(2).isEmpty()) {
            std::fprintf(stderr, "%s:%d: empty text for %s\n", qPrintable(args.at(1)), lineNumber, qPrintable(fields.at(0)));
            return 1;
        }
        if (seen.contains(fields.at(0))) {
            std::fprintf(stderr, "%s:%d: duplicate id %s\n", qPrintable(args.at(1)), lineNumber, qPrintable(fields.at(0)));
            return 1;
        }
        seen.insert(fields.at(0));
        rows.append({fields.at(0), unescape(fields.at(1)), unescape(fields.at(2))});
    }
    if (!writeTs(args.at(2), QStringLiteral("en_US"), rows, false) || !writeTs(args.at(3), QStringLiteral("ja_JP"), rows, true)) {
        std::fprintf(stderr, "kelmar-tsgen: cannot write the .ts files\n");
        return 1;
    }
    return 0;
}
