#pragma once

#include <QFont>

namespace kelmar {

// The controller clock's font: the system fixed-pitch font, the stored family when there is one,
// the stored size limited to 8..48 pt, demi-bold.
QFont readTimeDisplayFont();
// Whether the remaining-time display starts with the total ("time/remainingTotal").
bool readRemainingTotalDefault();

} // namespace kelmar
