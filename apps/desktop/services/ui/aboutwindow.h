#pragma once

#include <QDialog>

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace kelmar {

// The help menu's about box: icon, product name and version, links to the licence documents
// shipped in "LICENSE" beside the executable and to the product page, and a copyright line. A
// failed open is told in the window itself.
class AboutWindow : public QDialog {
public:
    explicit AboutWindow(QWidget* parent = nullptr);
    ~AboutWindow() override;

    void retranslateUi();
    void openDocument(const QString& fileName);

private:
    QPushButton* addAboutLink(const char* objectName);
    void openWebsite();
    void showOpenResult(bool opened, const QString& target);

    QLabel* m_versionLabel = nullptr;
    QLabel* m_statusLabel = nullptr;
    QPushButton* m_licenseLink = nullptr;
    QPushButton* m_noticesLink = nullptr;
    QPushButton* m_websiteLink = nullptr;
    QWidget* m_footer = nullptr;
    QHBoxLayout* m_linkRow = nullptr;
};

} // namespace kelmar
