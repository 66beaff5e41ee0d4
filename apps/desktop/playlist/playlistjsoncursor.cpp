/*
 * Walks one JSON text forward in a single pass, with a pointer at the next unread byte and running
 * totals of values and text. A caller opens a container, then alternates a step, which moves past
 * comma, key and colon, with one read or skip of the value found there. The value readers skip no
 * blanks, so they rely on the constructor or a step to have placed the pointer. One first-step
 * flag serves nested containers too, since the outer one's flag is cleared by the step that
 * reaches the inner one.
 */
#include "playlist/playlistjsoncursor.h"

#include "playlist/playlistjsonlimits.h"

#include <QChar>

#include <cstring>
#include <utility>

namespace kelmar {

namespace {
// Deeper text is left to Qt, whose own limit is far beyond anything a document needs.
constexpr int kMaxSkipDepth = 64;

bool isBlank(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Printable ASCII but the quote and the backslash: bytes Qt keeps as they are in any string.
bool isPlainByte(char c)
{
    // Plain char may be signed, which would make bytes from 0x80 up negative; the cast keeps the
    // range test right.
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x80 && c != '"' && c != '\\';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One UTF-8 sequence at p of a code point no reader could take otherwise: well formed, shortest,
// no surrogate, no noncharacter, and no U+FEFF (dropped by Qt at the start of a string).
bool decodeUtf8(const char *&p, const char *end, char32_t *out)
{
    const auto lead = static_cast<unsigned char>(*p);
    int extra = 0;
    char32_t code = 0;
    char32_t least = 0;
    // The leads 0xc0 and 0xc1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xc2 && lead <= 0xdf) {
        extra = 1;
        code = lead & 0x1f;
        least = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        extra = 2;
        code = lead & 0x0f;
        least = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        extra = 3;
        code = lead & 0x07;
        least = 0x10000;
    } else {
        return false;
    }
    // The whole sequence must lie before end, so the loop below can index p[1] to p[extra] without
    // a further bound test.
    if (end - p <= extra)
        return false;
    for (int i = 1; i <= extra; ++i) {
        const auto next = static_cast<unsigned char>(p[i]);
        if ((next & 0xc0) != 0x80)
            return false;
        // Each following byte adds six bits. For e2 82 ac the code goes 0x2, 0x82, 0x20ac, which
        // is above the least value 0x800 for three bytes.
        code = (code << 6) | (next & 0x3f);
    }
    if (code < least || code > 0x10ffff || QChar::isSurrogate(code) || QChar::isNonCharacter(code)
        || code == 0xfeff)
        return false;
    // p moves only on success, so a refused sequence leaves it at the lead byte.
    p += extra + 1;
    *out = code;
    return true;
}
} // namespace

PlaylistJsonCursor::PlaylistJsonCursor(const char *begin, const char *end) : m_p(begin), m_end(end)
{
    skipBlanks();
}

void PlaylistJsonCursor::skipBlanks()
{
    while (m_p < m_end) {
        // Indentation comes in long runs of spaces: eight at a time.
        quint64 word;
        // The copy avoids an unaligned read, and byte order does not matter because all eight
        // bytes are the same. Shorter or mixed runs fall through to the single-byte test.
        if (m_end - m_p >= 8 && (std::memcpy(&word, m_p, 8), word == 0x2020202020202020ULL)) {
            m_p += 8;
            continue;
        }
        if (!isBlank(*m_p))
            return;
        ++m_p;
    }
}

const char *PlaylistJsonCursor::plainRun(const char *from) const
{
    while (from < m_end && isPlainByte(*from))
        ++from;
    return from;
}

bool PlaylistJsonCursor::addText(qint64 units)
{
    // The total grows even when the limit is passed; that is harmless as a failed cursor is not
    // read further.
    m_units += units;
    return units <= PlaylistJsonLimits::MaxStringLength
        && m_units <= PlaylistJsonLimits::MaxTotalStringLength;
}

bool PlaylistJsonCursor::open(char bracket)
{
    if (peek() != bracket)
        return false;
    ++m_p;
    // The container counts as one value itself; its children are counted as they are read.
    ++m_values;
    m_justOpened = true;
    return true;
}

bool PlaylistJsonCursor::beginObject()
{
    return open('{');
}

bool PlaylistJsonCursor::beginArray()
{
    return open('[');
}

// Stands between two values: it expects the closing bracket, or a comma unless this is the first
// step. Anything left over from the previous value, such as the x in 12x, is refused here, so the
// readers need not check what follows them.
PlaylistJsonCursor::Step PlaylistJsonCursor::nextStep(char close)
{
    skipBlanks();
    // The flag is taken and cleared at once, so it cannot leak into a later step of this or an
    // enclosing container.
    const bool first = std::exchange(m_justOpened, false);
    if (m_p == m_end)
        return Step::Fail;
    if (*m_p == close) {
        ++m_p;
        return Step::End;
    }
    if (!first) {
        if (*m_p != ',')
            return Step::Fail;
        ++m_p;
        skipBlanks();
    }
    // For [1,] this gives Next with the cursor at the bracket; the value read, or the quote test
    // for a key, then fails.
    return m_p < m_end ? Step::Next : Step::Fail;
}

PlaylistJsonCursor::Step PlaylistJsonCursor::nextMember(std::string_view *key)
{
    const Step step = nextStep('}');
    if (step != Step::Next)
        return step;
    if (peek() != '"')
        return Step::Fail;
    // A key with escapes or other bytes is none of those the document knows.
    const char *const start = ++m_p;
    m_p = plainRun(m_p);
    if (peek() != '"')
        return Step::Fail;
    *key = std::string_view(start, size_t(m_p - start));
    // The key is a view into the source bytes, valid as long as they are. It adds to the text
    // total but not to the value count.
    ++m_p;
    if (!addText(qint64(key->size())))
        return Step::Fail;
    skipBlanks();
    if (peek() != ':')
        return Step::Fail;
    ++m_p;
    skipBlanks();
    return m_p < m_end ? Step::Next : Step::Fail;
}

PlaylistJsonCursor::Step PlaylistJsonCursor::nextElement()
{
    return nextStep(']');
}

bool PlaylistJsonCursor::readString(QString *out)
{
    if (peek() != '"')
        return false;
    // The fast path needs no decoding: in a run of plain bytes, one byte is one UTF-16 unit, so
    // the byte length is also the unit count. The first other byte sends the string to the slow
    // path, which starts over from the same place.
    const char *const start = ++m_p;
    m_p = plainRun(m_p);
    if (peek() != '"')
        return readEscapedOrWide(start, out);
    const qsizetype size = m_p - start;
    ++m_p;
    ++m_values;
    *out = QString::fromLatin1(start, size);
    return addText(size);
}

// The string from start again, unit by unit, as Qt's parser decodes it.
bool PlaylistJsonCursor::readEscapedOrWide(const char *start, QString *out)
{
    QString text;
    const char *p = start;
    const auto append = [&text](char32_t code) {
        // Code points above 0xffff take two units, so U+1F600 adds 2 to the length that the limits
        // see.
        if (QChar::requiresSurrogates(code)) {
            text.append(QChar(QChar::highSurrogate(code)));
            text.append(QChar(QChar::lowSurrogate(code)));
        } else {
            text.append(QChar(char16_t(code)));
        }
    };
    for (;;) {
        // Testing the size on each pass stops an oversized string early; addText at the end makes
        // the exact check and adds to the total.
        if (p == m_end || text.size() > PlaylistJsonLimits::MaxStringLength)
            return false;
        const auto byte = static_cast<unsigned char>(*p);
        if (byte == '"')
            break;
        if (byte < 0x20) // Qt keeps a raw control; our writers escape every one
            return false;
        if (byte < 0x80 && byte != '\\') {
            append(byte);
            ++p;
            continue;
        }
        if (byte >= 0x80) {
            char32_t code = 0;
            if (!decodeUtf8(p, m_end, &code))
                return false;
            append(code);
            continue;
        }
        // A backslash needs a byte after it, or p[1] would lie past the end.
        if (m_end - p < 2)
            return false;
        const char escaped = p[1];
        p += 2;
        switch (escaped) {
        case '"':
        case '\\':
        case '/':
            append(char32_t(escaped));
            break;
        case 'b':
            append(0x8);
            break;
        case 'f':
            append(0xc);
            break;
        case 'n':
            append(0xa);
            break;
        case 'r':
            append(0xd);
            break;
        case 't':
            append(0x9);
            break;
        case 'u': {
            if (m_end - p < 4)
                return false;
            char32_t unit = 0;
            for (int i = 0; i < 4; ++i) {
                const int digit = hexValue(p[i]);
                if (digit < 0)
                    return false;
                unit = (unit << 4) | char32_t(digit);
            }
            p += 4;
            // One unit, as Qt keeps it: a surrogate, paired or not, stays as written.
            text.append(QChar(char16_t(unit)));
            break;
        }
        default: // Qt takes any other escaped byte as itself; our writers write none
            return false;
        }
    }
    // The cursor and the output change only once the closing quote is found.
    m_p = p + 1;
    ++m_values;
    if (!addText(text.size()))
        return false;
    *out = std::move(text);
    return true;
}

bool PlaylistJsonCursor::readWord(std::string_view *out)
{
    if (peek() != '"')
        return false;
    // Local pointers are used so that a string with escapes or wide bytes leaves the cursor at its
    // opening quote. The view returned points into the source text and owns nothing.
    const char *const start = m_p + 1;
    const char *const stop = plainRun(start);
    if (stop == m_end || *stop != '"')
        return false;
    *out = std::string_view(start, size_t(stop - start));
    m_p = stop + 1;
    ++m_values;
    return addText(qint64(out->size()));
}

bool PlaylistJsonCursor::readInteger(qint64 min, qint64 max, qint64 *out)
{
    const char *p = m_p;
    const bool negative = p < m_end && *p == '-';
    if (negative)
        ++p;
    const char *const digits = p;
    qint64 value = 0;
    while (p < m_end && isDigit(*p)) {
        // A 19th digit is refused before it is added. Eighteen digits reach at most
        // 999999999999999999, which fits in qint64, so neither the sum nor its negation can
        // overflow.
        if (p - digits == 18)
            return false;
        value = value * 10 + (*p++ - '0');
    }
    const qsizetype count = p - digits;
    // Refuses a lone minus sign and leading zeros: 0 passes, 007 does not.
    if (count == 0 || (count > 1 && *digits == '0'))
        return false;
    // Without this test, 12.5 would be read as 12 with the rest left behind.
    if (p < m_end && (*p == '.' || *p == 'e' || *p == 'E'))
        return false;
    // Qt holds "-0" as the integer 0 too.
    if (negative)
        value = -value;
    if (value < min || value > max)
        return false;
    m_p = p;
    ++m_values;
    *out = value;
    return true;
}

bool PlaylistJsonCursor::readBool(bool *out)
{
    // The length is tested first so that memcmp stays inside the text.
    if (m_end - m_p >= 4 && std::memcmp(m_p, "true", 4) == 0) {
        m_p += 4;
        *out = true;
    } else if (m_end - m_p >= 5 && std::memcmp(m_p, "false", 5) == 0) {
        m_p += 5;
        *out = false;
    } else {
        return false;
    }
    ++m_values;
    return true;
}

bool PlaylistJsonCursor::readNull()
{
    if (m_end - m_p < 4 || std::memcmp(m_p, "null", 4) != 0)
        return false;
    m_p += 4;
    ++m_values;
    return true;
}

bool PlaylistJsonCursor::skipContainer(std::string_view *text)
{
    if (peek() != '{' && peek() != '[')
        return false;
    // Brackets are matched outside strings; a string ends at a quote no backslash escapes. Qt's
    // parse of the text then decides whether it is a value at all.
    const char *const start = m_p;
    // The scan runs on a local pointer, and its first pass takes the opening bracket, raising
    // depth to 1. Both bracket kinds share one depth, so a mismatched pair is left for Qt to
    // refuse.
    const char *p = m_p;
    int depth = 0;
    do {
        if (p == m_end)
            return false;
        const char c = *p++;
        if (c == '"') {
            for (;;) {
                if (p == m_end)
                    return false;
                const char d = *p++;
                if (d == '"')
                    break;
                if (d == '\\') {
                    if (p == m_end)
                        return false;
                    // The escaped byte is passed unseen, so a quote after a backslash does not end
                    // the string.
                    ++p;
                }
            }
        } else if (c == '{' || c == '[') {
            if (++depth > kMaxSkipDepth)
                return false;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    } while (depth > 0);
    *text = std::string_view(start, size_t(p - start));
    m_p = p;
    return true;
}

bool PlaylistJsonCursor::atEnd()
{
    skipBlanks();
    return m_p == m_end;
}

} // namespace kelmar
