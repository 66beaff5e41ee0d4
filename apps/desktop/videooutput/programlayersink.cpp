#include "videooutput/programlayersink.h"

QString programLayerSinkDescription(const QString& sinkName, bool sync)
{
    return QStringLiteral("glupload ! glcolorconvert ! video/x-raw(memory:GLMemory),format=RGBA,texture-target=2D ! "
                          "appsink name=%1 max-buffers=1 drop=true sync=%2 enable-last-sample=false")
        .arg(sinkName, sync ? QStringLiteral("true") : QStringLiteral("false"));
}
