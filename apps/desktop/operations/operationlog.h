#pragma once

namespace kelmar {

// Whether debug records reach the log. The operations write their lines through Qt's default message
// category; debug mode switches that category's debug level (off: the logger drops such records), so
// the dispatcher skips formatting lines that would be thrown away.
bool operationDebugRecordsEnabled();

// Switches the default category's debug level; debug mode calls it.
void setOperationDebugRecordsEnabled(bool on);

} // namespace kelmar
