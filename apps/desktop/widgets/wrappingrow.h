#pragma once

#include <QLayout>
#include <QList>

namespace kelmar {

// A row of controls that keeps to one line while its width allows and otherwise goes on in as
// many lines as it takes, so larger text or a narrower window makes it taller, not wider. Each
// control keeps at least its size hint; a line's spare width goes to its controls that expand
// horizontally, or, in a centred row, to both sides of the line.
class WrappingRowLayout : public QLayout {
public:
    enum class Lines { Centred, Filled };
    explicit WrappingRowLayout(Lines lines = Lines::Centred, int spacing = 6);
    ~WrappingRowLayout() override;

    // A group of controls that stays together on one line.
    void addLayout(QLayout* layout);
    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // The height the lines take in rect; they are placed there when apply is set.
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> m_items;
    Lines m_lines;
};

} // namespace kelmar
