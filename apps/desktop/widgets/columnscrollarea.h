#pragma once

#include <QScrollArea>

namespace kelmar {

// A column of panels that scrolls up and down where the window is too short for it, and is as wide
// as the panels need with room for its scroll bar, so its width never depends on whether it scrolls.
class ColumnScrollArea : public QScrollArea {
public:
    explicit ColumnScrollArea(QWidget* parent = nullptr);
    ~ColumnScrollArea() override;

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int scrollBarRoom() const;
};

} // namespace kelmar
