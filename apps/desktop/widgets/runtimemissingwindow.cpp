#include "widgets/runtimemissingwindow.h"

#include "runtime/startup.h"
#include "runtime/ui/windowplacement.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "runtime/userinfo.h"
#include "widgets/userinfobar.h"

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>

namespace kelmar {

int runRuntimeMissingWindow()
{
    QWidget window;
    window.setObjectName(QStringLiteral("controllerWindow"));
    window.setAttribute(Qt::WA_StyledBackground);
    window.setWindowTitle(kelmar::trId("window.controller.title"));
    window.setMinimumWidth(kelmar::scaledPixels(760));
    auto* center = new UserInfoCenter(&window);
    // The one message of this window must not time out and leave it blank.
    center->setDisplayDurationMs(0);
    auto* layout = new QVBoxLayout(&window);
    const int margin = kelmar::scaledPixels(10);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->addWidget(new UserInfoBar(center, &window));
    center->showError(QStringLiteral("SYSTEM"), TranslatableText("startup.gstreamer_runtime_missing"), QString());
    fitControllerWindow(&window);
    const int result = QApplication::exec();
    delete center;
    // Closing the window ends a run that could not do its work: never report success.
    return result != 0 ? result : 1;
}

} // namespace kelmar
