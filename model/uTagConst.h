#pragma once

// The three series of a loop; the ordinal indexes per-series arrays.
enum TTagRole { rolePV = 0, roleSV = 1, roleMV = 2 };
constexpr int TagRoleCount = 3;

// Watchdog action kept with each check; carried by the project file, nothing acts on it.
enum TWDAction { wdIgnore = 0, wdShedVar = 1, wdShedPID = 2 };
