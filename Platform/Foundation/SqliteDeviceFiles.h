// SQLite opens a database by its path, and then its log, its shared memory
// and its folder beside it, each by a path spelt again: a folder of the
// device swapped for a link between two of those opens would lead them
// elsewhere, and a named pipe in place of one would hold the open forever.
// So the files SQLite opens in the current device are reached as every
// file of the device is (OpenBeneath.h), whoever opens the database.
#pragma once

namespace ns {

// Makes SQLite reach the files of the current device from the device's
// folder held since boot, through no link and never waiting on a pipe
// (refused as a file that cannot be opened); files outside the device as
// their paths lead. Once a process; Device::boot calls it.
void holdDeviceFilesForSqlite();

}  // namespace ns
