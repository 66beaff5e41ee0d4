/*
 * Appends indented JSON to one byte buffer as the caller walks through its data. m_hasMembers has
 * one flag per open container: its size is the depth, and its last flag decides whether a comma
 * goes before the next line break. Values pass through beforeValue, which completes a pending key
 * or starts an array element; the begin methods push a flag and close removes it. Calls must nest
 * properly, with a key before each value in an object, and take comes last.
 */
#include "playlist/indentedjsonwriter.h"

#include <QChar>

namespace kelmar {

namespace {
// Expects 0 to 15 and gives lower-case digits.
char hexDigit(unsigned v)
{
    return char(v < 10 ? '0' + v : 'a' + v - 10);
}

// Writes exactly six bytes and moves the caller's cursor past them.
void appendEscape(char *&cursor, char16_t u)
{
    *cursor++ = '\\';
    *cursor++ = 'u';
    *cursor++ = hexDigit((u >> 12) & 0xf);
    *cursor++ = hexDigit((u >> 8) & 0xf);
    *cursor++ = hexDigit((u >> 4) & 0xf);
    *cursor++ = hexDigit(u & 0xf);
}

// The escaping of Qt's JSON writer: short escapes, \u00XX for other controls, UTF-8 otherwise,
// \uXXXX for a lone surrogate; and U+FEFF escaped, which Qt's reader would drop raw.
void appendEscapedString(QByteArray &out, const QString &text)
{
    const qsizetype start = out.size();
    // At most six bytes a code unit ("\uXXXX"), and two quotes.
    out.resize(start + text.size() * 6 + 2);
    // Taken only after the resize, which may move the buffer.
    char *cursor = out.data() + start;
    *cursor++ = '"';
    const char16_t *src = reinterpret_cast<const char16_t *>(text.constData());
    const char16_t *const end = src + text.size();
    while (src != end) {
        const char16_t u = *src++;
        if (u < 0x80) {
            if (u >= 0x20 && u != '"' && u != '\\') {
                *cursor++ = char(u);
                continue;
            }
            *cursor++ = '\\';
            switch (u) {
            case '"': *cursor++ = '"'; break;
            case '\\': *cursor++ = '\\'; break;
            case 0x8: *cursor++ = 'b'; break;
            case 0xc: *cursor++ = 'f'; break;
            case 0xa: *cursor++ = 'n'; break;
            case 0xd: *cursor++ = 'r'; break;
            case 0x9: *cursor++ = 't'; break;
            default:
                *cursor++ = 'u';
                *cursor++ = '0';
                *cursor++ = '0';
                *cursor++ = hexDigit(u >> 4);
                *cursor++ = hexDigit(u & 0xf);
            }
        } else if (u < 0x800) {
            *cursor++ = char(0xc0 | (u >> 6));
            *cursor++ = char(0x80 | (u & 0x3f));
        } else if (QChar::isHighSurrogate(u)) {
            // The end test comes first so that nothing is read past the text. The unit after a
            // lone high surrogate is not consumed; the next turn handles it.
            if (src == end || !QChar::isLowSurrogate(*src)) {
                appendEscape(cursor, u);
                continue;
            }
            // Joins the pair and consumes its second half: D83D DE00 is U+1F600, written as the
            // bytes F0 9F 98 80.
            const char32_t c = QChar::surrogateToUcs4(u, *src++);
            *cursor++ = char(0xf0 | (c >> 18));
            *cursor++ = char(0x80 | ((c >> 12) & 0x3f));
            *cursor++ = char(0x80 | ((c >> 6) & 0x3f));
            *cursor++ = char(0x80 | (c & 0x3f));
        } else if (QChar::isLowSurrogate(u) || u == 0xfeff) {
            appendEscape(cursor, u);
        } else {
            *cursor++ = char(0xe0 | (u >> 12));
            *cursor++ = char(0x80 | ((u >> 6) & 0x3f));
            *cursor++ = char(0x80 | (u & 0x3f));
        }
    }
    *cursor++ = '"';
    // Cuts off the unused part of the worst-case size.
    out.resize(cursor - out.constData());
}
} // namespace

IndentedJsonWriter::IndentedJsonWriter(qsizetype reserveBytes)
{
    m_out.reserve(reserveBytes);
}

void IndentedJsonWriter::indent(int level)
{
    m_out.append(qsizetype(level) * 4, ' ');
}

void IndentedJsonWriter::beforeValue()
{
    // A member's value follows its key on the same line; an array element starts its own line.
    if (m_hasMembers.isEmpty() || m_keyPending) {
        // An empty stack means the top-level value, which gets no line break or indentation.
        m_keyPending = false;
        return;
    }
    // The lengths 2 and 1 must match the two literals. A second element at depth 1 gets a comma, a
    // line break and four spaces.
    m_out.append(m_hasMembers.last() ? ",\n" : "\n", m_hasMembers.last() ? 2 : 1);
    m_hasMembers.last() = true;
    indent(int(m_hasMembers.size()));
}

void IndentedJsonWriter::key(QLatin1String name)
{
    // Needs an open object, as last() must not be called on an empty stack. The name is written
    // without escaping.
    m_out.append(m_hasMembers.last() ? ",\n" : "\n", m_hasMembers.last() ? 2 : 1);
    m_hasMembers.last() = true;
    indent(int(m_hasMembers.size()));
    m_out.append('"');
    m_out.append(name.data(), name.size());
    m_out.append("\": ", 3);
    m_keyPending = true;
}

void IndentedJsonWriter::beginObject()
{
    beforeValue();
    m_out.append('{');
    // Pushed after beforeValue, so that the separator and indentation come from the enclosing
    // container.
    m_hasMembers.append(false);
}

void IndentedJsonWriter::beginArray()
{
    beforeValue();
    m_out.append('[');
    m_hasMembers.append(false);
}

void IndentedJsonWriter::close(char bracket)
{
    // Removed before indenting, so the bracket lines up with the line that opened the container.
    // An empty container still gets its line break.
    m_hasMembers.removeLast();
    m_out.append('\n');
    indent(int(m_hasMembers.size()));
    m_out.append(bracket);
}

void IndentedJsonWriter::endObject()
{
    close('}');
}

void IndentedJsonWriter::endArray()
{
    close(']');
}

void IndentedJsonWriter::value(const QString &text)
{
    beforeValue();
    appendEscapedString(m_out, text);
}

void IndentedJsonWriter::value(QLatin1String plainText)
{
    beforeValue();
    m_out.append('"');
    m_out.append(plainText.data(), plainText.size());
    m_out.append('"');
}

void IndentedJsonWriter::value(qint64 number)
{
    beforeValue();
    m_out.append(QByteArray::number(number));
}

void IndentedJsonWriter::value(bool flag)
{
    beforeValue();
    m_out.append(flag ? "true" : "false");
}

void IndentedJsonWriter::nullValue()
{
    beforeValue();
    m_out.append("null", 4);
}

void IndentedJsonWriter::indentedValue(const QByteArray &standaloneIndented)
{
    beforeValue();
    // Every line after the first moves in by the current depth; the final line break goes.
    const QByteArray shift(qsizetype(m_hasMembers.size()) * 4, ' ');
    // At depth 2 the shift is eight spaces. The first line gets none, because beforeValue has
    // already placed it after the key or the element's indentation.
    qsizetype from = 0;
    qsizetype size = standaloneIndented.size();
    if (size > 0 && standaloneIndented.at(size - 1) == '\n')
        --size;
    while (from < size) {
        qsizetype lineEnd = standaloneIndented.indexOf('\n', from);
        // The search may find the dropped final line break or nothing; both end the last line at
        // size.
        if (lineEnd < 0 || lineEnd >= size)
            lineEnd = size;
        if (from > 0) {
            m_out.append('\n');
            m_out.append(shift);
        }
        m_out.append(standaloneIndented.constData() + from, lineEnd - from);
        from = lineEnd + 1;
    }
}

QByteArray IndentedJsonWriter::take()
{
    m_out.append('\n');
    // Moves the buffer out instead of copying it, so the writer is finished after this call.
    return std::move(m_out);
}

} // namespace kelmar
