/*
 * Gives the interface's one non-pure function, its virtual destructor, a body.
 */
#include "edit/control/editdisplay.h"

namespace kelmar {

EditDisplay::~EditDisplay() = default;

} // namespace kelmar
