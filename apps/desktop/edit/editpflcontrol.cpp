/*
 * Defines the EditPflControl destructor out of line with its default behaviour.
 */
#include "edit/editpflcontrol.h"

namespace kelmar {

EditPflControl::~EditPflControl() = default;

} // namespace kelmar
