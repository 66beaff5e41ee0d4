#pragma once

#include <QPushButton>

namespace kelmar {

// The gear at the right end of the controller window's bottom strip; it mirrors File > Settings.
class SettingsButton : public QPushButton {
public:
    using QPushButton::QPushButton;
    ~SettingsButton() override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace kelmar
