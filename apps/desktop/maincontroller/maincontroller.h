#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace kelmar {
class UiLanguageManager;
}

// The composition root of the controller window.
class MainController : public QObject {
    Q_OBJECT
public:
    MainController(QWidget* programVideoWindow, QWidget* controllerWindow, bool programOutput4k,
                   kelmar::UiLanguageManager* languageManager);
    ~MainController() override;

    bool isProgramPlayerAvailable() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
