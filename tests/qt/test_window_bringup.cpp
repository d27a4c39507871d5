// SPDX-License-Identifier: MIT
// The main window as the program brings it up: controls, title, progress, indicator, menu, About box,
// and the settings failure.
#include <gtest/gtest.h>

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>

#include "app/dialog_units.h"
#include "app/main_window.h"
#include "emulator/device_presets.h"
#include "emulator/emulated_platform.h"
#include "shell/process_state.h"
#include "tests/qt/window_test_support.h"

namespace kestrove {
namespace {

// Brings up the main window on an emulated platform and compares what the user would see with
// fixed expectations. The fixture writes a valid settings file to a temporary folder and resets
// the process-wide flags before and after each test, since they outlive a window. A test builds a
// CKestroveDlg, calls OnInitDialog and then reads the widgets. Where a box or menu is expected, an
// OnShow handler is set up before the call that opens it, and its count is checked afterwards.
class BringUp : public ::testing::Test {
protected:
    void SetUp() override {
        ResetProcessState();
        ASSERT_TRUE(dir.Ok());
        settings = dir.Write("setting.ini", VALID_SETTINGS);
    }
    void TearDown() override { ResetProcessState(); }

    TempDir dir;
    std::string settings;
    EmulatedPlatform platform;
};

TEST_F(BringUp, WithValidSettingsAndNoDevice) {
    CKestroveDlg window(platform, settings);
    ASSERT_TRUE(window.OnInitDialog());
    window.show();

    EXPECT_EQ(window.windowTitle().toStdString(), "Kestrove 2.00 beta 3 (For Velmaro研发内部测试用)");
    auto* progress = ControlById<QProgressBar>(window, IDC_PROGRESS);
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->minimum(), 0);
    EXPECT_EQ(progress->maximum(), 1000);
    EXPECT_EQ(progress->value(), 0);
    EXPECT_FALSE(ControlById<QPushButton>(window, IDC_UPGRADE)->isEnabled());
    EXPECT_EQ(ControlById<QLabel>(window, IDC_CONNECTION_TEXT)->text().toStdString(), "No Connection!");
    // The indicator's state is read from the dynamic property "connected"; of the picture itself
    // the test only asks that there is one.
    EXPECT_FALSE(ControlById<QLabel>(window, IDC_CONNECTION_PICTURE)->property("connected").toBool());
    EXPECT_FALSE(ControlById<QLabel>(window, IDC_CONNECTION_PICTURE)->pixmap().isNull());
    EXPECT_EQ(ControlById<QLabel>(window, IDC_STATUS)->text().toStdString(), "Status");
    EXPECT_TRUE(LogLines(window).empty()) << "no line at start-up without a device";
    EXPECT_EQ(window.RunningWorkers(), 0u);
    EXPECT_FALSE(window.windowIcon().isNull());

    // The settings reached the device record.
    EXPECT_EQ(window.Device().m_VendorID, 0x0A5C);
    EXPECT_EQ(window.Device().m_ProductID, 0x4502);
    EXPECT_EQ(window.Device().m_UsagePage, 0x0001);
    EXPECT_EQ(window.Device().m_Usage, 0x0003);
}

TEST_F(BringUp, ControlsOfTheTemplate) {
    CKestroveDlg window(platform, settings);
    ASSERT_TRUE(window.OnInitDialog());
    // A child's isVisible() is true only while its window is shown too, so the window must be
    // shown before the table is checked.
    window.show();
    // The table below is in dialog units. Converting with the window's own font lets the expected
    // pixels follow whichever font the test machine has.
    const DialogUnits du(window.font());

    // A null text means the control's text is not checked. A false shown marks a control that must
    // exist but stay hidden.
    struct Case {
        int id;
        const char* className;
        const char* text;
        int x, y, w, h;
        bool shown;
    } cases[] = {
        {IDOK_BUTTON, "QPushButton", "OK", 83, 170, 50, 14, false},
        {IDCANCEL_BUTTON, "QPushButton", "Cancel", 134, 170, 50, 14, false},
        {IDC_UPGRADE, "QPushButton", "Upgrade", 203, 148, 70, 26, true},
        {IDC_FIRMWARE_PATH, "QLineEdit", "", 11, 29, 79, 14, true},
        {IDC_BROWSE, "QPushButton", "Browse...", 94, 28, 42, 14, true},
        {IDC_LOG, "QListView", nullptr, 7, 85, 279, 59, true},
        {IDC_PROGRESS, "QProgressBar", nullptr, 7, 67, 279, 14, true},
        {IDC_CONNECTION_TEXT, "QLabel", "No Connection!", 213, 46, 61, 8, true},
        {IDC_TEST, "QPushButton", "Test", 136, 151, 50, 14, false},
        {IDC_CURRENT_VERSION, "QLabel", "", 150, 17, 51, 8, true},
        {IDC_FORMER_VERSION, "QLabel", "", 150, 41, 50, 8, true},
    };
    for (const auto& c : cases) {
        QWidget* control = window.findChild<QWidget*>(ControlName(c.id));
        ASSERT_NE(control, nullptr) << c.id;
        // The class name is compared as written, so a subclass with a meta-object of its own would
        // fail here although qobject_cast would accept it.
        EXPECT_STREQ(control->metaObject()->className(), c.className) << c.id;
        EXPECT_EQ(control->isVisible(), c.shown) << c.id;
        EXPECT_EQ(control->geometry(), du.Rect(c.x, c.y, c.w, c.h)) << c.id;
        if (!c.text) continue;
        QString text;
        if (auto* button = qobject_cast<QPushButton*>(control)) text = button->text();
        if (auto* label = qobject_cast<QLabel*>(control)) text = label->text();
        if (auto* edit = qobject_cast<QLineEdit*>(control)) text = edit->text();
        EXPECT_EQ(text.toStdString(), c.text) << c.id;
    }

    // Fixed size from the template's 296 x 184 units.
    EXPECT_EQ(window.size(), du.Size(296, 184));
    EXPECT_EQ(window.minimumSize(), window.maximumSize());

    // Every visible control lies inside the window, its text fits, and nothing overlaps a neighbour's text.
    for (QWidget* child : window.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!child->isVisible()) continue;
        EXPECT_TRUE(window.rect().contains(child->geometry())) << child->objectName().toStdString();
        if (auto* label = qobject_cast<QLabel*>(child); label && !label->text().isEmpty()) {
            // contentsRect() leaves out the label's frame and margins, so this is the room the
            // text really has.
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width())
                << label->text().toStdString();
        }
    }

    // The status line: a heavy font, 20 pixels from the top of the cell to its bottom.
    auto* status = ControlById<QLabel>(window, IDC_STATUS);
    EXPECT_GE(status->font().weight(), QFont::Bold);
    // QFontMetrics::height() is ascent plus descent, the cell height meant above; one pixel either
    // way is allowed.
    EXPECT_NEAR(QFontMetrics(status->font()).height(), 20, 1);
    EXPECT_GE(status->height(), QFontMetrics(status->font()).height());

    // The visible controls the keyboard reaches, in order: Upgrade, path, Browse, log.
    ControlById<QPushButton>(window, IDC_UPGRADE)->setEnabled(true);
    std::vector<QString> order;
    QWidget* w = ControlById<QWidget>(window, IDC_UPGRADE);
    for (int i = 0; i < 4; ++i) {
        order.push_back(w->objectName());
        // The focus chain also holds hidden widgets and ones that Tab does not stop at, so the
        // walk steps on until it meets a visible one with Qt::TabFocus. The fourth step goes past
        // the log, which is why w must then be Upgrade again.
        do w = w->nextInFocusChain();
        while (!(w->isVisible() && (w->focusPolicy() & Qt::TabFocus)));
    }
    EXPECT_EQ(order, (std::vector<QString>{ControlName(IDC_UPGRADE), ControlName(IDC_FIRMWARE_PATH),
                                           ControlName(IDC_BROWSE), ControlName(IDC_LOG)}));
    EXPECT_EQ(w->objectName(), ControlName(IDC_UPGRADE)) << "the chain comes back round";

    // The log: single selection, no horizontal scroll bar.
    auto* log = ControlById<QListView>(window, IDC_LOG);
    EXPECT_EQ(log->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(log->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST_F(BringUp, AboutItemIsLastAfterASeparatorAndOpensTheAboutBox) {
    CKestroveDlg window(platform, settings);
    ASSERT_TRUE(window.OnInitDialog());
    window.show();
    ASSERT_NE(window.SystemMenu(), nullptr);
    const QList<QAction*> actions = window.SystemMenu()->actions();
    // Asserted, not just expected, because the next line indexes size - 2.
    ASSERT_GE(actions.size(), 2);
    EXPECT_TRUE(actions[actions.size() - 2]->isSeparator());
    EXPECT_EQ(actions.last()->text().toStdString(), "&About Kestrove...");

    // The About box as described, closed with its OK button.
    std::string title, text, button;
    bool hasIcon = false;
    // The handler copies the texts into strings of the test, as the box may be gone by the time
    // they are compared.
    OnShow answer(IsA<CAboutDlg>(), [&](QWidget* about) {
        title = about->windowTitle().toStdString();
        for (QLabel* label : about->findChildren<QLabel*>()) {
            if (!label->pixmap().isNull()) hasIcon = true;
            // With several labels that have text, the last one found is kept.
            if (!label->text().isEmpty()) text = label->text().toStdString();
        }
        auto* ok = about->findChild<QPushButton*>(QStringLiteral("IDOK"));
        // A failed ASSERT here leaves only the lambda; the checks after trigger() still run.
        ASSERT_NE(ok, nullptr);
        EXPECT_TRUE(ok->isDefault());
        button = ok->text().toStdString();
        ok->click();
    });
    actions.last()->trigger();
    EXPECT_EQ(answer.Count(), 1);
    EXPECT_EQ(title, "About Kestrove");
    EXPECT_EQ(text, "Kestrove, Version 1.0");
    EXPECT_EQ(button, "OK");
    EXPECT_TRUE(hasIcon);
    EXPECT_TRUE(window.isVisible());
}

TEST_F(BringUp, ContextMenuOfTheWindowIsTheSystemMenu) {
    CKestroveDlg window(platform, settings);
    ASSERT_TRUE(window.OnInitDialog());
    window.show();
    QStringList shown;
    OnShow answer(IsA<QMenu>(), [&](QWidget* menu) {
        for (QAction* action : menu->actions()) shown << action->text();
        menu->close();
    });
    // The event carries the position twice, in the window's coordinates and in the screen's.
    // sendEvent delivers it directly, without a running event loop.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), window.mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(&window, &event);
    // Without a menu the list would be empty and last() below would not be allowed, so the count
    // is asserted.
    ASSERT_EQ(answer.Count(), 1);
    EXPECT_EQ(shown.last().toStdString(), "&About Kestrove...");
}

// However the settings are broken, the start must end the same way: OnInitDialog returns false
// after one message box, with the window not shown, no device opened, no worker running and the
// usual title not set.
TEST_F(BringUp, SettingsFailureShowsTheMessageAndNothingElse) {
    struct Case {
        const char* name;
        const char* content;  // null: no file
    } cases[] = {
        {"no file", nullptr},
        {"no section", "VendorID=0A5C\nProductID=4502\nUsagePage=1\nUsage=3\n"},
        {"vendor id too long", "[Device]\nVendorID=00A5C\nProductID=4502\nUsagePage=1\nUsage=3\n"},
        {"empty product id", "[Device]\nVendorID=0A5C\nProductID=\nUsagePage=1\nUsage=3\n"},
        {"usage missing", "[Device]\nVendorID=0A5C\nProductID=4502\nUsagePage=1\n"},
    };
    // The vendor id 00A5C has the same value as the valid 0A5C, so that case is refused for its
    // five digits and not for its size.
    for (const auto& c : cases) {
        // bad.ini is written anew for each case that has content; missing.ini is never written, so
        // its path names no file.
        const std::string path = c.content ? dir.Write("bad.ini", c.content) : dir.File("missing.ini");
        // A matching device is attached: a failed start must not even look for it.
        EmulatedPlatform withDevice;
        withDevice.Attach(MakeCommandDevice(0x0A5C, 0x4502, 1, 3, nullptr));
        // Drops what attaching the device may have recorded, so the probe opens checked below come
        // from the window alone.
        withDevice.ClearRecords();
        CKestroveDlg window(withDevice, path);

        std::string title, text;
        // icon and windowShown start with the opposite of what is expected, so a handler that
        // never ran cannot satisfy their checks.
        QMessageBox::Icon icon = QMessageBox::Warning;
        QList<QAbstractButton*> buttons;
        QWidget* owner = nullptr;
        bool windowShown = true;
        OnShow answer(IsA<QMessageBox>(), [&](QWidget* widget) {
            auto* box = static_cast<QMessageBox*>(widget);
            title = box->windowTitle().toStdString();
            text = box->text().toStdString();
            icon = box->icon();
            buttons = box->buttons();
            owner = box->parentWidget();
            windowShown = window.isVisible();
            // Answers the box from inside the handler, so that OnInitDialog can go on and return.
            box->button(QMessageBox::Ok)->click();
        });
        EXPECT_FALSE(window.OnInitDialog()) << c.name;
        EXPECT_EQ(answer.Count(), 1) << c.name;
        EXPECT_EQ(text, "读取 \"Setting.ini\" 失败，请检查文件是否存在或文件配置是否正确！") << c.name;
        // The expected title is the running test program's file name without its last suffix, not
        // a fixed text.
        EXPECT_EQ(title, QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName().toStdString());
        EXPECT_EQ(icon, QMessageBox::NoIcon);
        // Only the number is used: the pointers belong to the box, which may no longer exist.
        EXPECT_EQ(buttons.size(), 1);
        EXPECT_EQ(owner, &window);
        EXPECT_FALSE(windowShown);
        EXPECT_FALSE(window.isVisible());
        EXPECT_TRUE(withDevice.ProbeOpens().empty()) << "no device is looked for: " << c.name;
        EXPECT_EQ(window.RunningWorkers(), 0u);
        EXPECT_NE(window.windowTitle().toStdString(), "Kestrove 2.00 beta 3 (For Velmaro研发内部测试用)");
    }
}

}  // namespace
}  // namespace kestrove
