#include "runtime/uiscale.h"

#include <QRegularExpression>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kelmar {
namespace {

double g_uiScale = 1.0;
int g_textSizeLevel = 0;

const QRegularExpression& lengthPattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"((-?\d+(?:\.\d+)?)(px|pt)\b)"));
    return pattern;
}

const QRegularExpression& rulePattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(([^{}]+)\{([^{}]*)\})"));
    return pattern;
}

const QRegularExpression& fontSizePattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"((font-size\s*:\s*)([0-9.]+)(px|pt))"));
    return pattern;
}

// Selectors whose font sizes stay put at every text size level (large clocks, delay spin boxes).
constexpr const char* kFixedFontSelectorWords[] = {"audioDelayControl", "programRemainingTime",
                                                   "operatorTimerRemaining"};

using Ranges = QVector<std::pair<qsizetype, qsizetype>>; // [begin, end)

// url(...) arguments and quoted strings hold file names and texts, not lengths.
Ranges protectedRanges(const QString& text)
{
    Ranges ranges;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        // A comment is prose: an apostrophe or "url(" in it opens nothing. Its own lengths are
        // still rewritten, like any text outside a rule.
        if (c == u'/' && i + 1 < n && text.at(i + 1) == u'*') {
            const qsizetype close = text.indexOf(QLatin1String("*/"), i + 2);
            i = close < 0 ? n : close + 2;
            continue;
        }
        if (c == u'"' || c == u'\'') {
            qsizetype j = i + 1;
            while (j < n && text.at(j) != c) {
                if (text.at(j) == u'\\')
                    ++j;
                ++j;
            }
            const qsizetype end = std::min(n, j + 1);
            ranges.append({i, end});
            i = end;
            continue;
        }
        if ((c == u'u' || c == u'U') && text.mid(i, 4).compare(QLatin1String("url("), Qt::CaseInsensitive) == 0
            && (i == 0 || !(text.at(i - 1).isLetterOrNumber() || text.at(i - 1) == u'-'))) {
            qsizetype j = i + 4;
            while (j < n && text.at(j) != u')')
                ++j;
            const qsizetype end = std::min(n, j + 1);
            ranges.append({i, end});
            i = end;
            continue;
        }
        ++i;
    }
    return ranges;
}

bool isProtected(const Ranges& ranges, qsizetype position)
{
    for (const auto& [begin, end] : ranges) {
        if (position < begin)
            return false;
        if (position < end)
            return true;
    }
    return false;
}

QString scaleFontSizesInDeclarations(const QString& declarations, double factor)
{
    const Ranges ranges = protectedRanges(declarations);
    QVector<QRegularExpressionMatch> matches;
    auto it = fontSizePattern().globalMatch(declarations);
    while (it.hasNext()) {
        QRegularExpressionMatch match = it.next();
        if (!isProtected(ranges, match.capturedStart(0)))
            matches.append(match);
    }
    QString result = declarations;
    for (auto m = matches.crbegin(); m != matches.crend(); ++m) {
        bool ok = false;
        const double value = m->captured(2).toDouble(&ok);
        if (!ok)
            continue;
        const double scaled = value * factor;
        QString replacement;
        if (m->captured(3) == QLatin1String("px")) {
            int px = roundHalfAway(scaled);
            // A visible font never shrinks to nothing.
            if (value > 0 && px < 1)
                px = 1;
            replacement = QString::number(px);
        } else {
            replacement = QString::number(scaled, 'f', 3);
        }
        result.replace(m->capturedStart(2), m->capturedLength(2), replacement);
    }
    return result;
}

} // namespace

double uiScale() { return g_uiScale; }

void setUiScale(double scale) { g_uiScale = (std::isfinite(scale) && scale > 0.0) ? scale : 1.0; }

int textSizeLevel() { return g_textSizeLevel; }

void setTextSizeLevel(int level) { g_textSizeLevel = std::clamp(level, 0, 2); }

double textScaleFactor() { return 1.0 + 0.2 * g_textSizeLevel; }

int roundHalfAway(double value)
{
    return static_cast<int>(value >= 0.0 ? value + 0.5 : value - 0.5);
}

int scaledPixels(int length)
{
    if (length == 0)
        return 0;
    const int scaled = roundHalfAway(length * g_uiScale);
    return length > 0 ? std::max(scaled, 1) : std::min(scaled, -1);
}

QSize scaledSize(int width, int height) { return QSize(scaledPixels(width), scaledPixels(height)); }

int scaledFontPixels(int pixelSize)
{
    return std::max(roundHalfAway(textScaleFactor() * (pixelSize * g_uiScale)), 1);
}

double uiScaleForScreen(const QSizeF& screen, const QSizeF& available)
{
    if (screen.isEmpty() || available.isEmpty())
        return 1.0;
    return std::min({screen.height() / 1080.0, screen.width() / 1920.0, available.height() / 805.0,
                     available.width() / 1886.0});
}

QString scaleStyleSheetLengths(const QString& styleSheet, double factor)
{
    if (qFuzzyCompare(factor, 1.0))
        return styleSheet;
    const Ranges ranges = protectedRanges(styleSheet);
    QString result;
    result.reserve(styleSheet.size());
    qsizetype copied = 0;
    auto it = lengthPattern().globalMatch(styleSheet);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (isProtected(ranges, match.capturedStart(0)))
            continue;
        result += QStringView(styleSheet).mid(copied, match.capturedStart(0) - copied);
        const double value = match.captured(1).toDouble() * factor;
        const QString unit = match.captured(2);
        if (unit == QLatin1String("pt")) {
            result += QString::number(value, 'f', 4);
        } else {
            int px = roundHalfAway(value);
            if (value > 0 && px < 1)
                px = 1;
            else if (value < 0 && px > -1)
                px = -1;
            result += QString::number(px);
        }
        result += unit;
        copied = match.capturedEnd(0);
    }
    result += QStringView(styleSheet).mid(copied);
    return result;
}

QString scaleStyleSheet(const QString& styleSheet)
{
    if (g_textSizeLevel == 0)
        return scaleStyleSheetLengths(styleSheet, g_uiScale);
    const double factor = textScaleFactor();
    QString sized;
    sized.reserve(styleSheet.size() + styleSheet.size() / 16);
    qsizetype copied = 0;
    auto it = rulePattern().globalMatch(styleSheet);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        sized += QStringView(styleSheet).mid(copied, match.capturedStart(0) - copied);
        const QString selector = match.captured(1);
        QString declarations = match.captured(2);
        const bool fixed = std::any_of(std::begin(kFixedFontSelectorWords), std::end(kFixedFontSelectorWords),
                                       [&](const char* word) { return selector.contains(QLatin1String(word)); });
        if (!fixed)
            declarations = scaleFontSizesInDeclarations(declarations, factor);
        sized += selector;
        sized += u'{';
        sized += declarations;
        sized += u'}';
        copied = match.capturedEnd(0);
    }
    sized += QStringView(styleSheet).mid(copied);
    return scaleStyleSheetLengths(sized, g_uiScale);
}

} // namespace kelmar
