#pragma once

#include <QByteArray>

namespace kelmar::pfl {

// The device list as the controller reads it: one compact JSON object, "default" then "devices"
// (each "id" then "name"). Returns the exit code: 0 with the list (empty lists when no server
// answers), 1 when nothing could be asked, and then nothing is printed.
int listRenderDevices(QByteArray* json);

} // namespace kelmar::pfl
