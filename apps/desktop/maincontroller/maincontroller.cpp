#include "maincontroller/maincontroller.h"

#include "runtime/uilanguage.h"

#include <QLabel>
#include <QVBoxLayout>

struct MainController::Impl {
    QPointer<QWidget> programVideoWindow;
    QPointer<QWidget> controllerWindow;
    bool programOutput4k = false;
    kelmar::UiLanguageManager* languageManager = nullptr;
    QLabel* placeholder = nullptr;
};

MainController::MainController(QWidget* programVideoWindow, QWidget* controllerWindow, bool programOutput4k,
                               kelmar::UiLanguageManager* languageManager)
    : d(std::make_unique<Impl>())
{
    d->programVideoWindow = programVideoWindow;
    d->controllerWindow = controllerWindow;
    d->programOutput4k = programOutput4k;
    d->languageManager = languageManager;

    // The panels are not composed yet: the window shows the product name so it is not blank.
    auto* layout = new QVBoxLayout(controllerWindow);
    d->placeholder = new QLabel(QStringLiteral("KELMAR"), controllerWindow);
    d->placeholder->setObjectName(QStringLiteral("controllerPlaceholder"));
    d->placeholder->setAlignment(Qt::AlignCenter);
    layout->addWidget(d->placeholder);
}

MainController::~MainController() = default;

bool MainController::isProgramPlayerAvailable() const
{
    // No program playout controller exists yet.
    return false;
}
