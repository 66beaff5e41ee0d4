#pragma once

#include <QWidget>

#include <memory>

class QCloseEvent;

namespace kelmar {
class PlaylistModel;
class MacroRunner;
class UiLanguageManager;
}

namespace kelmar {

// The macro editor: the macros of the open playlist document with their step lists, the playlist
// items to build steps from, the details of one step, and the run controls. Every accepted edit is
// written through to the playlist model at once; saving the document is asked of the owner. Closing
// only hides the window: a running macro keeps running and the state is there when it is shown again.
class MacroEditorWindow : public QWidget
{
    Q_OBJECT

public:
    MacroEditorWindow(kelmar::PlaylistModel *playlistModel, kelmar::MacroRunner *runner, QWidget *parent = nullptr);
    ~MacroEditorWindow() override;

    // Japanese or English texts follow the manager; English without one.
    void setLanguageManager(kelmar::UiLanguageManager *manager);

signals:
    void saveRequested();
    void addFilesRequested(int playlistNumber);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace kelmar
