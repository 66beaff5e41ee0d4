/*
 * Defines the display interface's virtual destructor once, out of line.
 */
#include "operations/onairdisplay.h"

namespace kelmar {

OnAirDisplay::~OnAirDisplay() = default;

} // namespace kelmar
