// SPDX-License-Identifier: MIT
// The window and the user's files: a firmware file dropped on the window, Save Log, and the folder Browse
// opens in, remembered between runs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/activity_log_model.h"
#include "app/firmware_folder.h"
#include "app/main_window.h"
#include "emulator/emulated_platform.h"
#include "shell/activity_log.h"
#include "shell/process_state.h"
#include "tests/qt/window_test_support.h"

namespace kestrove {
namespace {

// The window with Save Log's file picked by the test (or by the real dialog when chosenLog is null).
class FilesWindow : public CKestroveDlg {
public:
    using CKestroveDlg::CKestroveDlg;
    // Three states: null opens the real dialog, an empty string stands for a cancelled choice, and
    // any other text is the file picked.
    std::unique_ptr<QString> chosenLog;
    // Counts the requests for a file name, so a test can tell that one menu action asks exactly
    // once.
    int logFileAsked = 0;

protected:
    QString ChooseLogFile() override {
        ++logFileAsked;
        return chosenLog ? *chosenLog : CKestroveDlg::ChooseLogFile();
    }
};

// Sets an environment variable for the life of the object, then puts the old value back.
class ScopedEnv {
public:
    // The old value is read by the initialisers, before the body overwrites it. qgetenv gives an
    // empty array both for an unset and for an empty variable, so had_ records which it was. Only
    // the pointer to the name is kept, so the name must outlive the object; the tests pass
    // literals.
    ScopedEnv(const char* name, const std::string& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        qputenv(name, value.c_str());
    }
    ~ScopedEnv() {
        // A variable that did not exist is removed again; setting it to an empty value would not
        // be the same.
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

// Gives each test a window with three temporary folders: one for the settings file, one for the
// user's files and one that stands in for the user's configuration folder. Tests start a new run
// of the program by resetting the window and calling NewWindow, which uses the same platform and
// settings.
class WindowFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ResetProcessState();
        // A failed ASSERT in SetUp keeps the test body from running, so no test works with folders
        // that could not be made.
        ASSERT_TRUE(settingsDir.Ok() && files.Ok() && config.Ok());
        settings = settingsDir.Write("setting.ini", VALID_SETTINGS);
        window = NewWindow();
    }
    void TearDown() override {
        window.reset();
        ResetProcessState();
    }

    std::unique_ptr<FilesWindow> NewWindow() {
        auto made = std::make_unique<FilesWindow>(platform, settings);
        // EXPECT and not ASSERT: an ASSERT returns without a value, which a function with a result
        // does not allow.
        EXPECT_TRUE(made->OnInitDialog());
        made->show();
        return made;
    }

    std::string MakeFolder(const std::string& name) {
        // Makes the parents too, so a name such as "second/inner" works in one call.
        std::filesystem::create_directories(files.File(name));
        return files.File(name);
    }

    // The folder the Browse dialog of w opens in (the dialog is then cancelled).
    static std::string BrowseFolder(CKestroveDlg& w) {
        std::string folder;
        // The watcher has to exist before OnBrowse opens the dialog, and its function has to end
        // the dialog, because the folder is read only after OnBrowse has returned.
        OnShow look(IsA<QFileDialog>(), [&](QWidget* widget) {
            auto* dialog = static_cast<QFileDialog*>(widget);
            folder = dialog->directory().absolutePath().toStdString();
            dialog->reject();
        });
        w.OnBrowse();
        // Exactly one dialog: with none, the folder returned would be an empty string that says
        // nothing.
        EXPECT_EQ(look.Count(), 1);
        return folder;
    }

    static void BrowsePick(CKestroveDlg& w, const std::string& file) {
        OnShow pick(IsA<QFileDialog>(), [&](QWidget* widget) {
            auto* dialog = static_cast<QFileDialog*>(widget);
            dialog->selectFile(QString::fromStdString(file));
            // accept is a protected slot of QFileDialog, so it is called by name through the
            // meta-object.
            QMetaObject::invokeMethod(dialog, "accept");
        });
        w.OnBrowse();
        EXPECT_EQ(pick.Count(), 1);
    }

    QLineEdit* Path() { return ControlById<QLineEdit>(*window, IDC_FIRMWARE_PATH); }

    // Finds the entry by its visible text and returns null when the menu has none, so a changed
    // caption shows up here.
    QAction* SaveLogAction() {
        for (QAction* action : window->SystemMenu()->actions())
            if (action->text() == QStringLiteral("Save Log...")) return action;
        return nullptr;
    }

    // What the log list shows, row by row.
    std::vector<std::string> ShownRows() {
        // Reads the display role from the list's own model and not from the stored log, so lines
        // that have not reached the list yet are missing from the result.
        std::vector<std::string> rows;
        const QAbstractItemModel* model = ControlById<QListView>(*window, IDC_LOG)->model();
        for (int row = 0; row < model->rowCount(); ++row)
            rows.push_back(model->index(row, 0).data(Qt::DisplayRole).toString().toStdString());
        return rows;
    }

    TempDir settingsDir;
    TempDir files;
    TempDir config;
    // Must come after config, whose path it uses, and before the window, which may look up the
    // configuration folder. On destruction the variable is put back before the folder is removed.
    ScopedEnv configHome{"XDG_CONFIG_HOME", config.Path()};
    std::string settings;
    // Declared before the window, which works through it, and so destroyed after it. No device is
    // attached to it in these tests.
    EmulatedPlatform platform;
    std::unique_ptr<FilesWindow> window;
};

// The caller owns the result; the tests put it into a unique_ptr at once. The events of a drag
// only point to the data.
QMimeData* Urls(const std::vector<QUrl>& urls) {
    auto* data = new QMimeData;
    data->setUrls(QList<QUrl>(urls.begin(), urls.end()));
    return data;
}

QUrl Local(const std::string& path) { return QUrl::fromLocalFile(QString::fromStdString(path)); }

// What the target answered: whether it took the drag on entering, whether it took the drop, and
// with which action.
struct DropResult {
    bool enterAccepted;
    bool dropAccepted;
    Qt::DropAction action;
};

// A drag that enters target, moves over it and is dropped there.
DropResult DragAndDrop(QWidget& target, const QMimeData& data,
                       Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction) {
    const QPoint at = target.rect().center();
    // Sends the three events of a drag in their usual order, each handled before the next is made.
    // The drop is sent even after a refused enter, so the drop handler has to refuse by itself and
    // can't rely on the earlier answer.
    QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &enter);
    QDragMoveEvent move(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &move);
    QDropEvent drop(QPointF(at), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &drop);
    // Read after the handlers have run, because they set these values on the events.
    return {enter.isAccepted(), drop.isAccepted(), drop.dropAction()};
}

// ---- Dropping a firmware file ---------------------------------------------------------------

TEST_F(WindowFiles, OneLocalHexFileDroppedOnTheWindowOrThePathFieldFillsThePath) {
    const std::string hex = files.Write("new.hex", ":00000001FF\n");
    // The suffix in capitals must be taken like the small one.
    const std::string upper = files.Write("OLD.HEX", ":00000001FF\n");
    struct Case {
        const char* where;
        std::string file;
        bool withText;  // file managers offer the address as plain text too
    } cases[] = {
        {"window", hex, false}, {"path field", upper, false}, {"path field", hex, true}, {"window", upper, true}};
    for (const auto& c : cases) {
        // A known text before each case, so a path left by the case before can't pass for this
        // one's.
        Path()->setText(QStringLiteral("before.hex"));
        QWidget* target = std::string(c.where) == "window" ? static_cast<QWidget*>(window.get()) : Path();
        std::unique_ptr<QMimeData> data(Urls({Local(c.file)}));
        // A line edit inserts dropped plain text by default. With the address offered as text as
        // well, the field must still end up with the file's path and not with a file: address.
        if (c.withText) data->setText(Local(c.file).toString());
        const DropResult result = DragAndDrop(*target, *data);
        EXPECT_TRUE(result.enterAccepted) << c.where << " " << c.file;
        EXPECT_TRUE(result.dropAccepted) << c.where << " " << c.file;
        // Never taken as a move: the source must not remove the file.
        EXPECT_EQ(result.action, Qt::CopyAction);
        EXPECT_EQ(Path()->text().toStdString(), c.file) << c.where;
    }
    EXPECT_TRUE(LogLines(*window).empty()) << "a drop logs nothing, as Browse";
}

TEST_F(WindowFiles, DropsOfAnythingButOneLocalHexFileAreRefusedAndChangeNothing) {
    const std::string hex = files.Write("new.hex", ":00000001FF\n");
    const std::string other = files.Write("notes.txt", "text\n");
    const std::string noSuffix = files.Write("firmware", ":00000001FF\n");
    const std::string folderNamedHex = MakeFolder("folder.hex");
    // Holds the path of a good file, but as text only; without a URL it doesn't count as a file.
    auto text = std::make_unique<QMimeData>();
    text->setText(QString::fromStdString(hex));
    struct Case {
        const char* name;
        std::unique_ptr<QMimeData> data;
        Qt::DropActions actions;
    } cases[] = {
        {"two hex files", std::unique_ptr<QMimeData>(Urls({Local(hex), Local(hex)})), Qt::CopyAction},
        {"a text file", std::unique_ptr<QMimeData>(Urls({Local(other)})), Qt::CopyAction},
        {"no suffix", std::unique_ptr<QMimeData>(Urls({Local(noSuffix)})), Qt::CopyAction},
        {"a folder", std::unique_ptr<QMimeData>(Urls({Local(folderNamedHex)})), Qt::CopyAction},
        {"remote", std::unique_ptr<QMimeData>(Urls({QUrl("https://example.org/new.hex")})), Qt::CopyAction},
        {"no urls", std::unique_ptr<QMimeData>(Urls({})), Qt::CopyAction},
        {"only a move offered", std::unique_ptr<QMimeData>(Urls({Local(hex)})), Qt::MoveAction},
        {"plain text", std::move(text), Qt::CopyAction},
    };
    for (auto& c : cases) {
        // The path must survive each refusal, so it is set to a known text first.
        Path()->setText(QStringLiteral("kept.hex"));
        const DropResult result = DragAndDrop(*window, *c.data, c.actions);
        EXPECT_FALSE(result.enterAccepted) << c.name;
        EXPECT_FALSE(result.dropAccepted) << c.name;
        EXPECT_EQ(Path()->text(), "kept.hex") << c.name;
    }
    // Over the path field, files are the window's to refuse (no address pasted into the field).
    std::unique_ptr<QMimeData> two(Urls({Local(hex), Local(other)}));
    // Two files offered with their addresses as text, which a line edit would accept on its own.
    two->setText(Local(hex).toString() + "\n" + Local(other).toString());
    EXPECT_FALSE(DragAndDrop(*Path(), *two).dropAccepted);
    EXPECT_EQ(Path()->text(), "kept.hex");
    EXPECT_TRUE(LogLines(*window).empty());
    // An accepted drop stores its folder in this file, so its absence shows that no refused drop
    // got that far.
    EXPECT_FALSE(std::filesystem::exists(UserSettingsFile().toStdString())) << "nothing chosen, nothing kept";
}

TEST_F(WindowFiles, NoDropWhileBrowseIsDisabled) {
    const std::string hex = files.Write("new.hex", ":00000001FF\n");
    auto* browse = ControlById<QPushButton>(*window, IDC_BROWSE);
    Path()->setText(QStringLiteral("kept.hex"));
    std::unique_ptr<QMimeData> data(Urls({Local(hex)}));
    // Dropping is tied to the Browse button: while that is disabled, both the window and the path
    // field refuse. The same data is accepted once the button is enabled again, so the refusals
    // came from the button's state and not from the file.
    browse->setEnabled(false);
    EXPECT_FALSE(DragAndDrop(*window, *data).dropAccepted);
    EXPECT_FALSE(DragAndDrop(*Path(), *data).dropAccepted);
    EXPECT_EQ(Path()->text(), "kept.hex");
    browse->setEnabled(true);
    EXPECT_TRUE(DragAndDrop(*window, *data).dropAccepted);
    EXPECT_EQ(Path()->text().toStdString(), hex);
}

TEST_F(WindowFiles, UpgradeChecksADroppedFileAsABrowsedOne) {
    // A dropped name of a file that is gone by the time Upgrade is pressed.
    const std::string gone = files.File("gone.hex");
    // The drop is accepted although the file does not exist; whether it can be read is found out
    // by Upgrade.
    std::unique_ptr<QMimeData> data(Urls({Local(gone)}));
    EXPECT_TRUE(DragAndDrop(*window, *data).dropAccepted);
    EXPECT_EQ(Path()->text().toStdString(), gone);
    auto* upgrade = ControlById<QPushButton>(*window, IDC_UPGRADE);
    // click() does nothing on a disabled button, and without a device the button need not be
    // enabled.
    upgrade->setEnabled(true);
    upgrade->click();
    EXPECT_EQ(LogTexts(*window), (std::vector<std::string>{"Unable to open hex file!\n",
                                                           gone + ": cannot read: No such file or directory"}));
    EXPECT_TRUE(upgrade->isEnabled());
    // The file is opened before any worker starts, so a missing one ends the command right in the
    // click.
    EXPECT_EQ(window->RunningWorkers(), 0u);
}

// ---- Save Log -------------------------------------------------------------------------------

TEST_F(WindowFiles, MenuOffersSaveLogBeforeTheEntriesItHadAndAboutStaysLast) {
    QStringList texts;
    // Separators have no text of their own and are written as "-", so the order of the whole menu
    // is compared at once.
    for (QAction* action : window->SystemMenu()->actions()) texts << (action->isSeparator() ? "-" : action->text());
    EXPECT_EQ(texts, (QStringList{"Save Log...", "-", "&Close", "-", "&About Kestrove..."}));
}

TEST_F(WindowFiles, SaveLogWritesTheShownLinesInOrder) {
    // The last argument decides whether the line gets the time in front. Lines added with 1 are
    // compared below from character 11, behind the time; lines added with 0 are compared from
    // their start.
    AppendLog(*window, "Device connected!", 1);
    AppendLog(*window, "Please select a hex file first!\n", 1);
    AppendLog(*window, "***************************", 0);
    AppendLog(*window, "", 0);
    AppendLog(*window, "Name: Tastatur \xc3\xa4\xe2\x82\xac", 0);  // UTF-8 device name
    AppendLog(*window, "two\r\nparts", 1);
    // Lines faster than the list refreshes: some are still waiting for their batch when saving.
    for (int i = 0; i < 50; ++i) AppendLog(*window, "Write block " + std::to_string(i), 1);
    // The target exists already, so the comparison below also shows that nothing of its old
    // content remains.
    const std::string target = files.Write("activity.log", "an older, longer file that is replaced whole\n\n\n");
    window->chosenLog = std::make_unique<QString>(QString::fromStdString(target));

    ASSERT_NE(SaveLogAction(), nullptr);
    SaveLogAction()->trigger();
    EXPECT_EQ(window->logFileAsked, 1);

    // The test processes no events between adding the lines and reading the rows, so the lines
    // still waiting for their batch must have been brought into the list by the saving itself.
    const std::vector<std::string> rows = ShownRows();
    // Six single lines and 50 from the loop make 56.
    ASSERT_EQ(rows.size(), 56u) << "every line is shown";
    std::string expected;
    // The file is the shown rows, each ended by one line feed, the last one included.
    for (const auto& row : rows) expected += row + "\n";
    EXPECT_EQ(TempDir::Read(target), expected);
    // As shown: line breaks inside a line are blanks, so each log line is one line of the file.
    EXPECT_EQ(rows[1].substr(11), "Please select a hex file first! ");
    // An empty line logged without the time stays an empty row; it is neither dropped nor given a
    // time.
    EXPECT_EQ(rows[3], "");
    EXPECT_EQ(rows[4], "Name: Tastatur \xc3\xa4\xe2\x82\xac");
    // The carriage return and the line feed each become a blank, hence two of them between the
    // words.
    EXPECT_EQ(rows[5].substr(11), "two  parts");
    // The loop's lines start at row 6, so its last one, number 49, is row 55.
    EXPECT_EQ(rows[55].substr(11), "Write block 49");
    EXPECT_EQ(LogLines(*window).size(), 56u) << "saving adds no line";
}

TEST_F(WindowFiles, SaveLogCancelledWritesNothing) {
    AppendLog(*window, "Device connected!", 1);
    // An empty name is what a cancelled dialog gives; a null pointer here would open the real
    // dialog.
    window->chosenLog = std::make_unique<QString>();
    SaveLogAction()->trigger();
    EXPECT_EQ(window->logFileAsked, 1);
    // The folder was empty before, so any file made in spite of the cancel would be seen here.
    EXPECT_TRUE(std::filesystem::is_empty(files.Path()));
    EXPECT_EQ(LogLines(*window).size(), 1u);
}

TEST_F(WindowFiles, SaveLogFailureIsLoggedWithTheReasonAndLeavesTheTargetAlone) {
    const std::string folder = MakeFolder("a folder");
    const std::string kept = files.Write("kept.log", "kept\n");
    const std::string readOnlyFolder = MakeFolder("read-only");
    // Without the owner's write right no file can be created in the folder, while it can still be
    // listed for the check at the end.
    std::filesystem::permissions(readOnlyFolder,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    struct Case {
        const char* name;
        std::string target;
        const char* reason;  // a part of the system's reason
    } cases[] = {
        {"a folder", folder, "directory"},
        {"no such folder", files.File("missing/activity.log"), "No such file or directory"},
        {"read-only folder", readOnlyFolder + "/activity.log", "ermission denied"},
    };
    const bool root = geteuid() == 0;  // root writes into a read-only folder
    AppendLog(*window, "Device connected!", 1);
    for (const auto& c : cases) {
        if (root && std::string(c.name) == "read-only folder") continue;
        // Each failure adds its own line, so the count is taken anew for each case.
        const size_t before = LogLines(*window).size();
        window->chosenLog = std::make_unique<QString>(QString::fromStdString(c.target));
        SaveLogAction()->trigger();
        const auto lines = LogLines(*window);
        ASSERT_EQ(lines.size(), before + 1) << c.name;
        EXPECT_TRUE(HasTimePrefix(lines.back()));
        // The time takes the first 11 characters; the message starts behind it.
        const std::string line = lines.back().substr(11);
        const std::string start = "Unable to save the log to " + c.target + ": ";
        EXPECT_EQ(line.substr(0, start.size()), start) << line;
        // The search starts behind the target's path, so a word that happens to be in the path
        // can't pass for the system's reason.
        EXPECT_NE(line.find(c.reason, start.size()), std::string::npos) << line;
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // No partly written or temporary file may be left behind by a failed save.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_TRUE(std::filesystem::is_empty(readOnlyFolder));
    EXPECT_EQ(TempDir::Read(kept), "kept\n");
    std::filesystem::permissions(readOnlyFolder, std::filesystem::perms::owner_all);
}

TEST_F(WindowFiles, SaveLogAsksWithASaveDialog) {
    AppendLog(*window, "Device connected!", 1);
    const std::string target = files.File("picked");
    // Starts with the opposite mode, so the check below can succeed only if the dialog was really
    // looked at. chosenLog stays null in this test, which makes ChooseLogFile use the real dialog.
    QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
    OnShow pick(IsA<QFileDialog>(), [&](QWidget* widget) {
        auto* dialog = static_cast<QFileDialog*>(widget);
        mode = dialog->acceptMode();
        dialog->selectFile(QString::fromStdString(target));
        QMetaObject::invokeMethod(dialog, "accept");
    });
    SaveLogAction()->trigger();
    EXPECT_EQ(pick.Count(), 1);
    EXPECT_EQ(mode, QFileDialog::AcceptSave);
    // The typed name without a suffix gets ".log".
    EXPECT_EQ(TempDir::Read(target + ".log"), ShownRows().at(0) + "\n");
}

// ---- The folder Browse opens in -------------------------------------------------------------

TEST_F(WindowFiles, FolderOfADroppedFileIsWhereTheNextRunsBrowseOpens) {
    const std::string folder = MakeFolder("firmware");
    // No such file is made: the drop needs only the name, and what is remembered is the folder,
    // which exists.
    std::unique_ptr<QMimeData> data(Urls({Local(folder + "/v110.hex")}));
    ASSERT_TRUE(DragAndDrop(*window, *data).dropAccepted);
    // Ends the first run. The window made below is new, so it can know the folder only from what
    // was stored.
    window.reset();

    // Kept in the user's configuration folder, nothing beside the settings file.
    EXPECT_TRUE(std::filesystem::exists(config.File("kestrove/kestrove.conf")));
    EXPECT_EQ(UserSettingsFile().toStdString(), config.File("kestrove/kestrove.conf"));
    std::vector<std::string> besideSettings;
    for (const auto& entry : std::filesystem::directory_iterator(settingsDir.Path()))
        besideSettings.push_back(entry.path().filename().string());
    // Compares the whole listing, so any extra file beside the settings would be noticed, whatever
    // its name.
    EXPECT_EQ(besideSettings, std::vector<std::string>{"setting.ini"});
    EXPECT_EQ(TempDir::Read(settings), VALID_SETTINGS);

    window = NewWindow();
    EXPECT_EQ(BrowseFolder(*window), folder);
}

TEST_F(WindowFiles, FolderChosenWithBrowseIsRememberedAndAMissingOneFallsBackToTheDefault) {
    EXPECT_TRUE(RememberedFirmwareFolder().isEmpty()) << "nothing remembered yet";
    const std::string first = MakeFolder("first");
    const std::string second = MakeFolder("second/inner");
    const std::string file = files.Write("second/inner/v111.hex", ":00000001FF\n");

    BrowsePick(*window, file);
    EXPECT_EQ(Path()->text().toStdString(), file);
    // Prepared here but dropped only later, after the folder picked with Browse has been checked
    // in a second run.
    std::unique_ptr<QMimeData> data(Urls({Local(first + "/v112.hex")}));
    window.reset();
    window = NewWindow();
    // The nested folder itself is remembered, not its parent "second".
    EXPECT_EQ(BrowseFolder(*window), second);

    // The last choice wins, whether by Browse or by a drop.
    ASSERT_TRUE(DragAndDrop(*window, *data).dropAccepted);
    window.reset();
    window = NewWindow();
    EXPECT_EQ(BrowseFolder(*window), first);

    // Gone: the dialog opens where it would without a remembered folder (Qt's own choice, an existing one).
    std::filesystem::remove_all(first);
    // The stored folder is checked for existence when it is asked for, so one that has been
    // removed counts as none.
    EXPECT_TRUE(RememberedFirmwareFolder().isEmpty());
    window.reset();
    window = NewWindow();
    const std::string fallback = BrowseFolder(*window);
    // Qt chooses the place, so the test asks only that it is not the removed folder and that it
    // exists.
    EXPECT_NE(fallback, first);
    EXPECT_TRUE(std::filesystem::is_directory(fallback)) << fallback;
}

TEST_F(WindowFiles, WithoutAWritableConfigurationFolderAChoiceStillFillsThePath) {
    // The configuration folder's place is taken by a file: nothing can be kept there.
    const std::string blocked = files.Write("not-a-folder", "");
    // Overrides the fixture's value for this test. It is destroyed when the test body ends and
    // puts back the fixture's value, which the fixture's own ScopedEnv later replaces with the one
    // from before the test.
    ScopedEnv unusable("XDG_CONFIG_HOME", blocked);
    const std::string hex = files.Write("new.hex", ":00000001FF\n");
    std::unique_ptr<QMimeData> data(Urls({Local(hex)}));
    EXPECT_TRUE(DragAndDrop(*window, *data).dropAccepted);
    EXPECT_EQ(Path()->text().toStdString(), hex);
    // The file in the way is left as it was, and the failure to remember the folder is not
    // reported in the log either.
    EXPECT_EQ(TempDir::Read(blocked), "");
    EXPECT_TRUE(RememberedFirmwareFolder().isEmpty());
    EXPECT_TRUE(LogLines(*window).empty());
}

}  // namespace
}  // namespace kestrove
