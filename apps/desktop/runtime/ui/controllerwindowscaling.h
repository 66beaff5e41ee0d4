#pragma once

#include <QObject>
#include <QSize>

#include <memory>

class QWidget;

namespace kelmar {

// Shrinks the whole controller UI with its window, down to three quarters of the start-up scale,
// and brings it back exactly when the window grows again.
class ControllerWindowScaling : public QObject {
public:
    explicit ControllerWindowScaling(QWidget* window);
    ~ControllerWindowScaling() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

    static QSize usableWindowSize(QWidget* window);
    // Rules shared by every value the scaling touches.
    static int scaleLength(int value, double factor);
    static QSize scaleSize(const QSize& size, double factor);

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace kelmar
