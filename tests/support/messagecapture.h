#pragma once

#include <QStringList>

namespace kelmar::test {

// Records every Qt message (from any thread) while it lives, and passes them on to the previous
// handler so the test log still shows them.
class MessageCapture {
public:
    MessageCapture();
    ~MessageCapture();
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    QStringList messages() const;
    // The messages that start with the text.
    QStringList startingWith(const QString& text) const;
    void clear();
};

} // namespace kelmar::test
