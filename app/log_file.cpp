// SPDX-License-Identifier: MIT
#include "app/log_file.h"

#include <QSaveFile>

#include "app/activity_log_model.h"

namespace kestrove {

bool SaveLogFile(const CActivityLogModel& log, const QString& path, QString& reason) {
    // Writes go to a temporary file that takes the place of path only in commit(), so an early
    // return leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        reason = file.errorString();
        return false;
    }
    for (size_t row = 0; row < log.LineCount(); ++row) {
        // Breaks inside the line are already blanks here, so the added line feed is its only one.
        const QByteArray line = CActivityLogModel::DisplayText(log.Line(row)).toUtf8() + '\n';
        if (file.write(line) != line.size()) {
            reason = file.errorString();
            file.cancelWriting();
            return false;
        }
    }
    if (!file.commit()) {
        reason = file.errorString();
        return false;
    }
    return true;
}

}  // namespace kestrove
