/*
 * Defines the playout interface's virtual destructor out of line, in one place.
 */
#include "playoutcontrol/programplayoutcontrol.h"

namespace kelmar {

ProgramPlayoutControl::~ProgramPlayoutControl() = default;

} // namespace kelmar
