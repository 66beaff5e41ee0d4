#pragma once

#include "documents/documentaddsettings.h"

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QDialogButtonBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace kelmar {

// Asks how a document goes into the playlist: played natively, converted to one video, or to one
// still per page or slide, with the timing of the converted result.
class DocumentAddMethodDialog : public QDialog {
    Q_OBJECT
public:
    // textPrefix "pdf.add" or "powerpoint.add", objectPrefix "pdf" or "powerPoint", unit "page" or "slide".
    DocumentAddMethodDialog(const QString& textPrefix, const QString& objectPrefix, const QString& unit,
                            QWidget* parent = nullptr);
    ~DocumentAddMethodDialog() override;

    DocumentAddSettings settings() const;
    // The document the question is about: where several are added at once, each dialog names its own
    // (in its title and on its first line).
    void setDocument(const QString& path);
    void retranslateUi();
    void updateControls();

protected:
    void changeEvent(QEvent* event) override;

private:
    QString text(const char* key) const;

    QString m_textPrefix;
    QString m_objectPrefix;
    QString m_unit;
    QString m_documentName;
    QLabel* m_document = nullptr;
    QLabel* m_description = nullptr;
    QGroupBox* m_methodGroup = nullptr;
    QButtonGroup* m_buttons = nullptr;
    QRadioButton* m_native = nullptr;
    QLabel* m_nativeDescription = nullptr;
    QRadioButton* m_video = nullptr;
    QLabel* m_videoDescription = nullptr;
    QRadioButton* m_png = nullptr;
    QLabel* m_pngDescription = nullptr;
    QGroupBox* m_timingGroup = nullptr;
    QLabel* m_durationLabel = nullptr;
    QDoubleSpinBox* m_duration = nullptr;
    QCheckBox* m_crossDissolve = nullptr;
    QLabel* m_crossDissolveLabel = nullptr;
    QDoubleSpinBox* m_crossDissolveDuration = nullptr;
    QCheckBox* m_remember = nullptr;
    QDialogButtonBox* m_buttonBox = nullptr;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
};

class PowerPointAddMethodDialog : public DocumentAddMethodDialog {
    Q_OBJECT
public:
    explicit PowerPointAddMethodDialog(QWidget* parent = nullptr);
    PowerPointAddSettings settings() const;
};

} // namespace kelmar
