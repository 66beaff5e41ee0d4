#pragma once

#include "presentation/presentationconnection.h"

#include <QString>

#include <memory>

namespace kelmar::platform {

// The office: soffice.bin started by this program with a private profile on a private Xvfb,
// reached over a UNO pipe named after this process, and an object model of our own over its UNO
// interfaces that answers the member names the presentation code calls.
std::shared_ptr<PresentationBackend> officePresentationBackend();

// The X display the office's windows live on (":N"), empty before an office runs.
QString officeDisplayName(const AutomationPtr& application);

// The pipe name the program's office accepts on: "kelmar-<pid>".
QString officePipeName();

} // namespace kelmar::platform
