// The activity log's lines, for the list view of the main window (control 1003).
#pragma once

#include <QAbstractListModel>

#include <string>
#include <vector>

namespace kestrove {

class CActivityLogModel : public QAbstractListModel {
    Q_OBJECT
public:
    // The line exactly as added (QByteArray), a trailing line feed included.
    static constexpr int LineRole = Qt::UserRole + 1;

    using QAbstractListModel::QAbstractListModel;

    // Adds one line at the end. Lines are never changed or removed.
    void AddLine(const std::string& line);
    size_t LineCount() const { return lines_.size(); }
    const std::string& Line(size_t row) const { return lines_[row]; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // What the list shows for a line: its text on one row (line breaks shown as blanks).
    static QString DisplayText(const std::string& line);

private:
    std::vector<std::string> lines_;
};

}  // namespace kestrove
