#pragma once

// A language, text size, UI scale and skin applied to the whole application as the program applies
// them at start-up, for the suites that look at the composed windows.
#include "runtime/ui/controllerskins.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"

#include <QApplication>
#include <QFont>

namespace kelmar::test {

inline bool applyControllerLook(kelmar::UiLanguageManager& languages, const QFont& baseFont, const QString& skin,
                                double scale, int textSize, kelmar::UiLanguage language)
{
    if (!languages.setLanguage(language))
        return false;
    kelmar::setTextSizeLevel(textSize);
    kelmar::setUiScale(scale);
    QFont font = baseFont;
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * kelmar::uiScale() * kelmar::textScaleFactor());
    else
        font.setPixelSize(kelmar::scaledFontPixels(font.pixelSize()));
    QApplication::setFont(font);
    return kelmar::applyControllerSkin(*qApp, skin);
}

// Back to the look the suite started with.
inline void resetControllerLook(const QFont& baseFont)
{
    kelmar::setTextSizeLevel(0);
    kelmar::setUiScale(1.0);
    QApplication::setFont(baseFont);
}

} // namespace kelmar::test
