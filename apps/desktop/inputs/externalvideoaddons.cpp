/*
 * Works out the path of the DeckLink add-on library and looks for the file anew at each call.
 */
#include "inputs/externalvideoaddons.h"

#include "runtime/productprofile.h"

#include <QDir>
#include <QFileInfo>

QString deckLinkAddonPath()
{
    const QString overridden = qEnvironmentVariable("KELMAR_DECKLINK_ADDON_FILE");
    // An empty or relative override is ignored in favour of the executable folder.
    if (!overridden.isEmpty() && QDir::isAbsolutePath(overridden))
        return overridden;
    return QDir(kelmar::executableFolder()).filePath(QStringLiteral("decklink-addons/kelmar-decklink-addon.so"));
}

bool isDeckLinkAddonInstalled()
{
    return QFileInfo(deckLinkAddonPath()).isFile();
}
