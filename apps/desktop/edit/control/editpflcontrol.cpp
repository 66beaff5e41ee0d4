/*
 * Defines the abstract class's destructor; moc supplies the signals' bodies.
 */
#include "edit/control/editpflcontrol.h"

namespace kelmar {

EditPflControl::~EditPflControl() = default;

} // namespace kelmar
