#pragma once

#include <QRect>

class QScreen;
class QWidget;

namespace kelmar {

// Where the controller's start-up puts its windows and what it calls them.

void placeWindowOnScreen(QWidget* widget, QScreen* screen, const QRect& rect);
void showOnScreen(QWidget* widget, QScreen* screen);
void fitControllerWindow(QWidget* window);
void updateWindowTitles(QWidget* programVideoWindow, QWidget* controllerWindow);

} // namespace kelmar
