#pragma once

// The dialog's own members: its frame, the page stack and one pointer per page. Every page is a
// class of its own and keeps its controls and state; the dialog places, reloads and retranslates them.

#include "settingsdialog/controllersettingsdialog.h"

#include <QByteArray>
#include <QHash>
#include <QPointer>

class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace kelmar {

class FileManagementSettingsPage;

class OperatorMonitorSettingsPage;
class TestPatternSettingsPage;
class AddonManagementPage;
class AppearanceSettingsPage;
class AudioOutputSettingsPage;
class BgmPlayerSettingsPage;
class DeckLinkSettingsPage;
class MidiControlSettingsPage;
class NetworkVideoSettingsPage;
class OnAirSettingsPage;
class PlaylistSettingsPage;
class SaveResetSettingsPage;
class ShortcutsSettingsPage;
class SwitcherSettingsPages;
class TimeLanguageSettingsPage;
class UpdatesSettingsPage;
class UvcAudioSettingsPage;
class VideoOutputSettingsPage;
class VirtualCameraSettingsPage;

struct ControllerSettingsDialog::Impl {
    kelmar::SwitcherController* switcherController = nullptr;
    kelmar::UiLanguageManager* languageManager = nullptr;
    QPointer<kelmar::MidiControlInput> midiInput;

    // Frame.
    QWidget* navigationPane = nullptr;
    QLabel* navigationTitle = nullptr;
    QListWidget* navigationList = nullptr;
    QWidget* contentPane = nullptr;
    QStackedWidget* pageStack = nullptr;
    QPushButton* closeButton = nullptr;
    // The widget each existing page puts into the stack (its scroll area where it has one).
    QHash<QByteArray, QWidget*> stackPages;

    // The pages, in the navigation's order. The network video and DeckLink pages exist only with
    // their add-ons; the MIDI page is built into its container when the operator first opens it.
    kelmar::PlaylistSettingsPage* playlistPage = nullptr;
    kelmar::OnAirSettingsPage* onAirPage = nullptr;
    kelmar::VideoOutputSettingsPage* videoOutputPage = nullptr;
    kelmar::NetworkVideoSettingsPage* networkVideoPage = nullptr;
    kelmar::DeckLinkSettingsPage* deckLinkPage = nullptr;
    kelmar::VirtualCameraSettingsPage* virtualCameraPage = nullptr;
    kelmar::SwitcherSettingsPages* switcherPages = nullptr;
    kelmar::OperatorMonitorSettingsPage* operatorMonitorPage = nullptr;
    kelmar::AudioOutputSettingsPage* audioOutputPage = nullptr;
    kelmar::UvcAudioSettingsPage* uvcAudioPage = nullptr;
    kelmar::BgmPlayerSettingsPage* bgmPlayerPage = nullptr;
    kelmar::AppearanceSettingsPage* appearancePage = nullptr;
    kelmar::TimeLanguageSettingsPage* timeLanguagePage = nullptr;
    kelmar::ShortcutsSettingsPage* shortcutsPage = nullptr;
    QWidget* midiContainer = nullptr;
    kelmar::MidiControlSettingsPage* midiPage = nullptr;
    kelmar::TestPatternSettingsPage* testPatternPage = nullptr;
    FileManagementSettingsPage* fileManagementPage = nullptr;
    kelmar::AddonManagementPage* addonPage = nullptr;
    kelmar::SaveResetSettingsPage* saveResetPage = nullptr;
    kelmar::UpdatesSettingsPage* updatesPage = nullptr;
};

namespace settings_dialog_detail {
// A scroll area that wraps a page: resizing its widget, without a frame.
QWidget* wrapInScrollArea(QWidget* page, const char* objectName, QWidget* parent);
// Widens the navigation pane past its design width when a category name would not fit whole.
void fitNavigationPane(QWidget* pane, QListWidget* list);
} // namespace settings_dialog_detail

} // namespace kelmar
