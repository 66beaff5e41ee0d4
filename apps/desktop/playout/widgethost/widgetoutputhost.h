#pragma once

#include "playout/outputhost.h"

#include <QPointer>

#include <memory>

class QStackedLayout;
class QWidget;

namespace kelmar {

// A widget as the host of the player's output: the output is a native child widget stacked in
// front of the host's contents, black until the compositor's first frame.
class WidgetOutputHost : public ProgramOutputHost {
public:
    explicit WidgetOutputHost(QWidget* host);
    ~WidgetOutputHost();
    WidgetOutputHost(const WidgetOutputHost&) = delete;
    WidgetOutputHost& operator=(const WidgetOutputHost&) = delete;

    // A host for the widget that lives as long as the widget does; null for no widget.
    static ProgramOutputHost* of(QWidget* widget);

    bool canHoldOutput() const override;
    WId createOutputWindow(const QString& name) override;
    void raiseOutputWindow() override;
    QSize outputPixels() const override;
    OutputHostNotices* notices() override;

private:
    class EventWatch;
    QPointer<QWidget> m_host;
    QPointer<QStackedLayout> m_layout;
    QPointer<QWidget> m_output;
    OutputHostNotices m_notices;
    std::unique_ptr<EventWatch> m_watch;
};

} // namespace kelmar
