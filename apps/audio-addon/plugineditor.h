#pragma once

// The plug-in's own X11 editor, shown through suil in a window of the host, transient for the
// controller's window.

#include <QObject>

#include <memory>

namespace kelmar::addon {

class Lv2Effect;

class PluginEditor : public QObject {
    Q_OBJECT
public:
    explicit PluginEditor(Lv2Effect& effect, QObject* parent = nullptr);
    ~PluginEditor() override;

    // Positive when the editor shows; negative when the plug-in has no editor the host can show
    // (-1) or it failed to start (-2).
    int open(quint64 owner, int x, int y);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace kelmar::addon
