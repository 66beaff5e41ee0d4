#pragma once

#include <QScrollArea>

namespace kelmar {

// A scroll area that asks for the whole of what it holds, where a plain one asks for 36 by 24 lines
// at most, and follows when that changes: a window sized by its hint then shows all the screen has
// room for and scrolls the rest. While it scrolls, the wheel over a spin box, combo box or slider
// the operator has not clicked scrolls the area instead of changing the value under the pointer.
class ContentScrollArea : public QScrollArea {
public:
    explicit ContentScrollArea(QWidget* parent = nullptr);
    ~ContentScrollArea() override;

    QSize sizeHint() const override;

    // From now on what it holds takes the view's height wherever its least height at the view's
    // width fits, and scrolls only where it does not. Left to itself a scroll area gives content
    // whose rows wrap its preferred height, and scrolls content that could have shrunk to the view.
    void fitContentToView();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitContent();
    bool m_fitsContent = false;
};

// A column of panels that scrolls up and down where the window is too short for it, and is as wide
// as the panels need with room for its scroll bar, so its width never depends on whether it scrolls.
class ColumnScrollArea : public ContentScrollArea {
public:
    explicit ColumnScrollArea(QWidget* parent = nullptr);
    ~ColumnScrollArea() override;

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

private:
    int scrollBarRoom() const;
};

} // namespace kelmar
