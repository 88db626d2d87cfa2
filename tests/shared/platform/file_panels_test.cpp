/*
 * Checks what the file pickers ask for, how a QFileDialog is configured for each kind of request,
 * and what the dialog route hands back. The first test installs a recording presenter, so no
 * dialog opens; the last installs none and drives the QFileDialog that appears. That presenter is
 * state shared by the tests, which is why the fixture clears it after each one.
 */
#include "shared/platform/file_panels.h"

#include "support/qt_printers.h"

#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QFileDialog>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorl;
using quorl::test::runTask;
using quorl::test::waitUntil;

namespace {

class FilePanelsTest : public ::testing::Test {
protected:
    // A presenter may hold references to locals of the test body, which are gone by now, so it
    // must not stay installed for the next test.
    void TearDown() override { setFilePanelPresenter({}); }
};

TEST_F(FilePanelsTest, EachPickerAsksForItsPanel)
{
    QList<FilePanelRequest> requests;
    std::optional<QString> answer = u"/chosen/file.json"_s;
    setFilePanelPresenter([&](FilePanelRequest request) -> QCoro::Task<std::optional<QString>> {
        requests.append(request);
        co_return std::optional<QString>(answer);  // a copy: GCC 12 would move from the captured variable
    });

    EXPECT_EQ(runTask(pickJsonFile()), answer);
    EXPECT_EQ(runTask(pickJsonSaveFile(u"quorl-workspaces.json"_s)), answer);
    EXPECT_EQ(runTask(pickPaletteFile()), answer);
    EXPECT_EQ(runTask(pickFolder(u"Export here"_s)), answer);
    // From here the presenter answers with nothing, and the picker must pass that on as nullopt.
    answer.reset();
    EXPECT_EQ(runTask(pickJsonFile()), std::nullopt);

    using Kind = FilePanelRequest::Kind;
    // Requests are listed in call order. The last entry belongs to the unanswered call: the
    // request is made in full even when no file comes back.
    const QList<FilePanelRequest> expected{
        {Kind::openFile, {jsonFileGroup()}, {}, {}},
        {Kind::saveFile, {jsonFileGroup()}, u"quorl-workspaces.json"_s, {}},
        {Kind::openFile, {paletteFileGroup()}, {}, {}},
        {Kind::folder, {}, {}, u"Export here"_s},
        {Kind::openFile, {jsonFileGroup()}, {}, {}},
    };
    EXPECT_EQ(requests, expected);
    EXPECT_EQ(jsonFileGroup().nameFilter(), u"JSON (*.json)"_s);
    EXPECT_EQ(paletteFileGroup().nameFilter(), u"Palette (*.json *.zun)"_s);
    EXPECT_EQ(paletteFileGroup().uniformType, u"public.json"_s);
}

TEST_F(FilePanelsTest, DialogsAreSetUpForTheirRequest)
{
    using Kind = FilePanelRequest::Kind;
    QFileDialog open;
    configureFileDialog(open, {Kind::openFile, {paletteFileGroup()}, {}, {}});
    EXPECT_EQ(open.acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(open.fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(open.nameFilters(), QStringList{u"Palette (*.json *.zun)"_s});

    QFileDialog save;
    configureFileDialog(save, {Kind::saveFile, {jsonFileGroup()}, u"quorl-workspaces.json"_s, {}});
    EXPECT_EQ(save.acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(save.defaultSuffix(), u"json"_s);
    EXPECT_EQ(save.nameFilters(), QStringList{u"JSON (*.json)"_s});

    QFileDialog folder;
    configureFileDialog(folder, {Kind::folder, {}, {}, u"Import backup"_s});
    EXPECT_EQ(folder.fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(folder.testOption(QFileDialog::ShowDirsOnly));
    EXPECT_EQ(folder.labelText(QFileDialog::Accept), u"Import backup"_s);
}

// Returns nullptr while no dialog is visible, so it can be polled. Hidden dialogs are skipped,
// because an answered one may still exist.
QFileDialog *shownDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QFileDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

TEST_F(FilePanelsTest, TheFileDialogAnswersWithTheChoiceOrNone)
{
    quorl::test::TempDir dir;
    const QString file = dir.write(u"workspaces.json"_s, "{}");

    // The task stays pending while the test operates the dialog; running it first would wait for
    // an answer nobody gives.
    auto chosen = pickJsonFile();
    ASSERT_TRUE(waitUntil([] { return shownDialog() != nullptr; }));
    QFileDialog *dialog = shownDialog();
    // selectFile() has to act on Qt's own widgets, which a native dialog would not use.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->selectFile(file);
    // accept() is protected in QFileDialog but public in QDialog. The cast only changes the
    // access; virtual dispatch still runs the QFileDialog version.
    static_cast<QDialog *>(dialog)->accept();  // QFileDialog::accept checks the selection
    EXPECT_EQ(runTask(std::move(chosen)), file);

    auto cancelled = pickFolder(u"Export here"_s);
    ASSERT_TRUE(waitUntil([] { return shownDialog() != nullptr; }));
    shownDialog()->reject();
    EXPECT_EQ(runTask(std::move(cancelled)), std::nullopt);
}

}  // namespace
