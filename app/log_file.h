// SPDX-License-Identifier: MIT
// Save Log: the activity log written to a file.
#pragma once

#include <QString>

namespace kestrove {

class CActivityLogModel;

// Writes every line of the log as the list shows it, in order, one line of text (UTF-8) each, to path.
// The file is replaced whole or not at all. False, with the system's reason, when that fails.
bool SaveLogFile(const CActivityLogModel& log, const QString& path, QString& reason);

}  // namespace kestrove
