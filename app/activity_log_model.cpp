// SPDX-License-Identifier: MIT
#include "app/activity_log_model.h"

namespace kestrove {

CActivityLogModel::CActivityLogModel(QObject* parent) : QAbstractListModel(parent) {
    batch_.setSingleShot(true);
    connect(&batch_, &QTimer::timeout, this, &CActivityLogModel::ShowPendingLines);
}

void CActivityLogModel::AddLine(const std::string& line) {
    lines_.push_back(line);
    if (batch_.isActive()) return;  // a batch is due soon and will take this line along
    // Until a first batch has been shown the clock is not valid, and the full interval is assumed,
    // so the first line appears at once. Later, a line added 10 ms after a batch starts the timer
    // for the remaining 25 - 10 = 15 ms.
    const qint64 elapsed = sinceShown_.isValid() ? sinceShown_.elapsed() : REFRESH_MS;
    if (elapsed >= REFRESH_MS)
        ShowPendingLines();
    else
        batch_.start(static_cast<int>(REFRESH_MS - elapsed));
}

void CActivityLogModel::ShowPendingLines() {
    batch_.stop();
    if (!HasPendingLines()) return;
    // Both row numbers are inclusive: with 3 rows shown and 5 lines kept, rows 3 to 4 are
    // inserted. shown_ changes only between the begin and end calls, so rowCount() agrees with
    // what the view has been told.
    beginInsertRows(QModelIndex(), shown_, static_cast<int>(lines_.size()) - 1);
    shown_ = static_cast<int>(lines_.size());
    endInsertRows();
    sinceShown_.start();
    emit LinesShown();
}

int CActivityLogModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shown_; }

QVariant CActivityLogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= shown_) return {};
    const std::string& line = lines_[static_cast<size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole: return DisplayText(line);
        case LineRole: return QByteArray(line.data(), static_cast<qsizetype>(line.size()));
        default: return {};
    }
}

QString CActivityLogModel::DisplayText(const std::string& line) {
    QString text = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    // Each break becomes one blank, so "\r\n" gives two.
    for (QChar& c : text)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) c = QLatin1Char(' ');
    return text;
}

}  // namespace kestrove
