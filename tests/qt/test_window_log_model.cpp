// SPDX-License-Identifier: MIT
// The activity log's model: lines kept at once and exactly, rows handed to the list in batches when
// lines come fast.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/activity_log_model.h"
#include "tests/qt/window_test_support.h"

namespace kestrove {
namespace {

// Feeds lines straight into the model and compares what it stores with what it shows. A line
// counts in LineCount as soon as AddLine returns, while its row may follow later, so the tests run
// the event loop or call ShowPendingLines before reading several rows. A lone first line needs
// neither.
TEST(ActivityLogModel, AFirstLineIsShownAtOnce) {
    CActivityLogModel model;
    QSignalSpy shown(&model, &CActivityLogModel::LinesShown);
    model.AddLine("12:00:00   Device connected!");
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(shown.count(), 1);
    EXPECT_EQ(model.data(model.index(0), Qt::DisplayRole).toString().toStdString(), "12:00:00   Device connected!");
}

TEST(ActivityLogModel, ABurstReachesTheListInFewBatchesAndNothingIsLost) {
    CActivityLogModel model;
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    for (int i = 0; i < 2000; ++i) model.AddLine("line " + std::to_string(i));
    EXPECT_EQ(model.LineCount(), 2000u) << "every line is kept at once";
    ProcessEventsUntil([&] { return !model.HasPendingLines(); });
    ASSERT_EQ(model.rowCount(), 2000);
    // Fewer than 100 signals for 2000 rows means more than 20 rows to a batch on average.
    EXPECT_LT(inserted.count(), 100) << "rows are inserted in batches";
    // The batches cover the rows once each, in order.
    int next = 0;
    // Arguments 1 and 2 of rowsInserted are the first and last row, both inclusive: after a batch
    // of rows 0 to 49 the next one must start at 50.
    for (const auto& args : inserted) {
        EXPECT_EQ(args.at(1).toInt(), next);
        next = args.at(2).toInt() + 1;
    }
    EXPECT_EQ(next, 2000);
    for (int i : {0, 999, 1999})
        EXPECT_EQ(model.data(model.index(i), Qt::DisplayRole).toString().toStdString(), "line " + std::to_string(i));
}

TEST(ActivityLogModel, LinesKeepTheirBytesAndShowOnOneRow) {
    CActivityLogModel model;
    const std::string lines[] = {"Unable to open hex file!\n", "", "a\r\nb", "读取 \"Setting.ini\" 失败！"};
    for (const auto& line : lines) model.AddLine(line);
    model.ShowPendingLines();
    ASSERT_EQ(model.rowCount(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(model.Line(i), lines[i]);
        EXPECT_EQ(model.data(model.index(i), CActivityLogModel::LineRole).toByteArray().toStdString(), lines[i]);
        const QString shown = model.data(model.index(i), Qt::DisplayRole).toString();
        EXPECT_FALSE(shown.contains('\n') || shown.contains('\r')) << i;
    }
    EXPECT_EQ(model.data(model.index(3), Qt::DisplayRole).toString(), QString::fromUtf8(lines[3].c_str()));
    // Row 4 is one past the end, so the index is invalid and data must answer with an invalid
    // value.
    EXPECT_FALSE(model.data(model.index(4), Qt::DisplayRole).isValid());
}

}  // namespace
}  // namespace kestrove
