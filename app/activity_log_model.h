// SPDX-License-Identifier: MIT
// The activity log's lines, for the list view of the main window (control 1003).
#pragma once

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QTimer>

#include <string>
#include <vector>

namespace kestrove {

// Lines are kept the moment they are added. The list is told about them at once, except while lines
// come faster than the screen refreshes: then they reach it in batches, one batch per refresh, so the
// cost of a line does not grow with the length of the log.
class CActivityLogModel : public QAbstractListModel {
    Q_OBJECT
public:
    // The line exactly as added (QByteArray), a trailing line feed included.
    static constexpr int LineRole = Qt::UserRole + 1;
    // Shortest time between two batches.
    static constexpr int REFRESH_MS = 25;

    explicit CActivityLogModel(QObject* parent = nullptr);

    // Adds one line at the end. Lines are never changed or removed.
    void AddLine(const std::string& line);
    // Lines added so far (shown or about to be).
    size_t LineCount() const { return lines_.size(); }
    const std::string& Line(size_t row) const { return lines_[row]; }
    // Hands every kept line to the list now.
    void ShowPendingLines();
    bool HasPendingLines() const { return static_cast<size_t>(shown_) < lines_.size(); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // What the list shows for a line: its text on one row (line breaks shown as blanks).
    static QString DisplayText(const std::string& line);

signals:
    // New rows were inserted at the end: the view scrolls to them.
    void LinesShown();

private:
    std::vector<std::string> lines_;
    int shown_ = 0;
    QTimer batch_;
    QElapsedTimer sinceShown_;
};

}  // namespace kestrove
