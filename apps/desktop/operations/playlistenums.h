#pragma once

// The playlist enumerations that operator actions carry. The playlist records define them in full;
// these opaque declarations let the dispatcher and the control inputs pass them by their registered
// types without depending on the playlist library. Values are the records' values.
enum class PlaylistStartMode : int;
enum class PlaylistEndMode : int;
enum class PlaylistRepeatEndMode : int;
enum class PlaylistItemColor : int;
enum class PlaylistBulkOperation : int;
