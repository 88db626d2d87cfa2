/*
 * Drives the dialog through its widgets and checks both what reaches the store and what the dialog
 * then shows. A test prepares the store, opens the dialog, and acts by clicks, by answers to the
 * file panels or by changes made straight in the store. Theme, contrast and palette choices are
 * compared in the store right after the click, while widgets are mostly polled, since they may
 * follow later. Import, export, edit and delete report in one of two lines, the notice or the
 * error, and starting such an action clears both.
 */
#include "appearance_dialog_fixture.h"
#include "support/file_size_limit.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QPointer>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

class AppearanceDialogTest : public AppearanceFixture {
protected:
    // Saves a palette straight into the store, chosen for the sides given.
    SavedCustomPalette stored(const QString &name, bool light, bool dark)
    {
        return runTask(store().saveCustomPalette(solidPalette(name, 0xFFF4F1EAu, 0xFF1A1D22u), std::nullopt, light, dark));
    }
    // Polls for up to three seconds, as the widgets may follow a change only after events have
    // been handled.
    bool rendered(const std::function<bool()> &predicate) const { return waitUntil(predicate, std::chrono::seconds(3)); }
    // Saves the editor that is open (after edit, when given) and waits for it to go.
    void saveEditor(const std::function<void(QDialog &)> &edit = {})
    {
        QDialog *editor = shownDialog(u"palette-editor-dialog"_s);
        ASSERT_TRUE(editor);
        if (edit)
            edit(*editor);
        auto *save = editor->findChild<QPushButton *>(u"palette-save"_s);
        // A click on a disabled button is lost, so Save has to be enabled first.
        ASSERT_TRUE(rendered([&] { return save->isEnabled(); }));
        save->click();
    }
    QString writePaletteFile(const QString &name, const QByteArray &bytes) const
    {
        return fixture.dir.write(name, bytes);
    }
};

TEST_F(AppearanceDialogTest, WithoutSavedPalettesTheOnePickerListsThePresets)
{
    open();
    EXPECT_EQ(dialog->windowTitle(), u"Appearance"_s);
    ASSERT_TRUE(rendered([&] { return pickerKey(u"both"_s) == u"appearance-palette-both-quorl"_s; }));
    // These 31 are the presets alone; with two saved palettes paletteChoicesOf() gives 33. A
    // preset more or less changes both counts.
    EXPECT_EQ(picker(u"both"_s)->rowKeys().size(), 31);
    EXPECT_EQ(picker(u"both"_s)->rowKeys().front(), u"palette-both-quorl"_s);
    // The sides start linked, so one picker serves both and there is no shown picker for a single
    // side.
    EXPECT_EQ(picker(u"light"_s), nullptr);
    // These actions belong to saved palettes; a preset such as quorl offers none of them.
    for (const QString &kind : {u"edit"_s, u"export"_s, u"delete"_s})
        EXPECT_FALSE(shown(u"appearance-palette-"_s + kind + u"-both"_s)) << kind.toStdString();
    EXPECT_FALSE(shown(u"appearance-fallback-both"_s));
    EXPECT_FALSE(shown(u"appearance-palette-notice"_s));
    EXPECT_FALSE(shown(u"appearance-palette-error"_s));
    EXPECT_EQ(text(u"appearance-contrast-hint"_s),
              u"Standard, or High while Increase contrast is on in the system accessibility settings."_s);
    // Closing ends the task that open() started, which is what sets closed.
    click(u"appearance-close"_s);
    EXPECT_TRUE(waitUntil([&] { return closed; }));
}

TEST_F(AppearanceDialogTest, ThemeAndContrastGoToTheStoreAndTheDialogFollowsIt)
{
    open();
    click(u"appearance-theme-light"_s);
    EXPECT_EQ(store().theme(), ThemePreference::light);
    click(u"appearance-contrast-high"_s);
    EXPECT_EQ(store().contrast(), ContrastPreference::high);
    // The hint depends on the stored contrast: the system choice has its own sentence, and the
    // fixed choices share this one.
    EXPECT_TRUE(rendered([&] {
        return text(u"appearance-contrast-hint"_s) ==
               u"Medium and High make text, accents and outlines stronger in every palette."_s;
    }));

    // A change made elsewhere (another window) shows at once.
    runTask(store().setTheme(ThemePreference::system));
    runTask(store().setContrast(ContrastPreference::system));
    auto *theme = find<AppSegmentedBase>(u"appearance-theme"_s);
    auto *contrast = find<AppSegmentedBase>(u"appearance-contrast"_s);
    // Index 0 is the system choice in both rows of segments.
    EXPECT_TRUE(rendered([&] { return theme->selectedIndex() == 0 && contrast->selectedIndex() == 0; }));
    // With the same id on both sides the one picker is still right, and its object name moves from
    // quorl to nord.
    runTask(store().setPalettes(u"nord"_s, u"nord"_s));
    EXPECT_TRUE(rendered([&] { return pickerKey(u"both"_s) == u"appearance-palette-both-nord"_s; }));
}

TEST_F(AppearanceDialogTest, TheDialogTakesTheWindowsNewTheme)
{
    // A saved palette brings in the edit, export and delete buttons, so these are in the dialog
    // too when the theme changes.
    stored(u"Harbour"_s, true, true);
    open();
    ASSERT_TRUE(rendered([&] { return shown(u"appearance-palette-edit-both"_s); }));
    const AppThemeRef dark = buildAppTheme(Brightness::dark, AppThemeContrast::high);
    // Only the parent window is given the theme; the dialog and the hint inside it have to pick it
    // up from there.
    applyAppTheme(&window, dark);
    auto *hint = find<QLabel>(u"appearance-contrast-hint"_s);
    // Once the hint has the new colour, the dialog's own palette is compared without waiting, so
    // it must not lag behind the label.
    EXPECT_TRUE(rendered([&] { return hint->palette().color(QPalette::WindowText) == dark->look.secondaryText; }));
    EXPECT_EQ(dialog->palette().color(QPalette::Window), dark->palette.color(QPalette::Window));
    EXPECT_EQ(appThemeOf(hint), dark);
}

TEST_F(AppearanceDialogTest, UnlinkedSidesChooseApartAndLinkingTakesTheShownSide)
{
    // A fixed theme makes light the shown side, whatever the system uses.
    runTask(store().setTheme(ThemePreference::light));
    open();
    // The sides are linked at the start, so this click parts them.
    click(u"appearance-linked"_s);
    EXPECT_FALSE(store().palettesLinked());
    ASSERT_TRUE(rendered([&] { return picker(u"light"_s) && picker(u"dark"_s) && !picker(u"both"_s); }));
    EXPECT_EQ(pickerKey(u"light"_s), u"appearance-palette-light-quorl"_s);

    choose(u"dark"_s, u"nord"_s);
    EXPECT_EQ(store().darkPalette(), u"nord"_s);
    EXPECT_EQ(store().lightPalette(), u"quorl"_s);
    ASSERT_TRUE(rendered([&] { return pickerKey(u"dark"_s) == u"appearance-palette-dark-nord"_s; }));

    // A preset without a light side: a note under the light picker only.
    choose(u"light"_s, u"dracula"_s);
    ASSERT_TRUE(rendered([&] { return shown(u"appearance-fallback-light"_s); }));
    EXPECT_EQ(text(u"appearance-fallback-light"_s),
              u"Dracula has no light variant: Light uses the quorl palette with its accent."_s);
    EXPECT_FALSE(shown(u"appearance-fallback-dark"_s));
    // Dracula has a dark side, so the dark picker gets no note even while the light one shows its
    // own.
    choose(u"dark"_s, u"dracula"_s);
    ASSERT_TRUE(rendered([&] { return pickerKey(u"dark"_s) == u"appearance-palette-dark-dracula"_s; }));
    EXPECT_FALSE(shown(u"appearance-fallback-dark"_s));
    // Leaves Dracula for light and Nord for dark, so the ids tell which side was copied when the
    // sides are linked.
    choose(u"dark"_s, u"nord"_s);

    // Linking in the dark theme makes both sides the dark side's palette.
    runTask(store().setTheme(ThemePreference::dark));
    // Linking copies the side that is shown, so the dialog must have taken the dark theme before
    // the click.
    ASSERT_TRUE(rendered([&] { return find<AppSegmentedBase>(u"appearance-theme"_s)->selectedIndex() == 2; }));
    click(u"appearance-linked"_s);
    EXPECT_TRUE(store().palettesLinked());
    EXPECT_EQ(store().lightPalette(), u"nord"_s);
    EXPECT_EQ(store().darkPalette(), u"nord"_s);
    EXPECT_TRUE(rendered([&] { return pickerKey(u"both"_s) == u"appearance-palette-both-nord"_s; }));
}

TEST_F(AppearanceDialogTest, ANewPaletteIsChosenForTheTargetedSides)
{
    // For unlinked sides the theme decides which one gets the new palette. Linked sides both take
    // it, so the light theme of the last case makes no difference.
    const struct {
        const char *name;
        bool linked;
        ThemePreference theme;
        QString light;
        QString dark;  // "new": the new palette
    } cases[] = {
        {"unlinked, light theme", false, ThemePreference::light, u"new"_s, u"quorl"_s},
        {"unlinked, dark theme", false, ThemePreference::dark, u"quorl"_s, u"new"_s},
        {"linked", true, ThemePreference::light, u"new"_s, u"new"_s},
    };
    open();
    int made = 0;
    for (const auto &c : cases) {
        // Linking to quorl first puts both sides back on it, so the palette chosen in the previous
        // case cannot pass for this one's result. The second call then sets the link as the case
        // needs it.
        runTask(store().setPalettesLinked(true, u"quorl"_s));
        runTask(store().setPalettesLinked(c.linked, u"quorl"_s));
        runTask(store().setTheme(c.theme));
        // The unlinked layout has a light picker and the linked one a shared picker, so its
        // presence shows that the dialog has taken the case's link state.
        ASSERT_TRUE(rendered([&] { return bool(picker(c.linked ? u"both"_s : u"light"_s)); })) << c.name;
        click(u"appearance-palette-new"_s);
        saveEditor();
        ++made;
        // Saving runs as a task, so the count is polled. Palettes of earlier cases stay in the
        // store, which is why the expected size grows with made.
        ASSERT_TRUE(rendered([&] { return store().customPalettes().size() == made; })) << c.name;
        const SavedCustomPalette created = store().customPalettes().back();
        // The plain name is free in the first case only; the second and third give "Custom palette
        // 2" and "Custom palette 3".
        const QString expectedName = made == 1 ? u"Custom palette"_s : u"Custom palette %1"_s.arg(made);
        EXPECT_EQ(created.palette.name, expectedName) << c.name;
        EXPECT_EQ(store().lightPalette(), c.light == u"new" ? created.id : c.light) << c.name;
        EXPECT_EQ(store().darkPalette(), c.dark == u"new" ? created.id : c.dark) << c.name;
        EXPECT_TRUE(rendered([&] { return text(u"appearance-palette-notice"_s) == u"Saved "_s + expectedName + u"."_s; }))
            << c.name;
    }
}

TEST_F(AppearanceDialogTest, ANewPaletteStartsFromTheChosenPalettes)
{
    // The sides have to be unlinked to hold different palettes, here nord for light and github for
    // dark.
    runTask(store().setPalettesLinked(false, u"quorl"_s));
    runTask(store().setPalettes(u"nord"_s, u"github"_s));
    runTask(store().setTheme(ThemePreference::dark));
    open();
    click(u"appearance-palette-new"_s);
    QDialog *editor = shownDialog(u"palette-editor-dialog"_s);
    ASSERT_TRUE(editor);
    // Dark first in a dark theme; each side's fields hold its palette's colours.
    auto *darkSurface = editor->findChild<QLineEdit *>(u"palette-dark-surface"_s);
    auto *lightSurface = editor->findChild<QLineEdit *>(u"palette-light-surface"_s);
    // Both sides have their fields in the editor, but only one side's are shown at a time; the
    // hidden light fields are filled all the same, as the check of lightSurface below relies on.
    EXPECT_TRUE(rendered([&] { return darkSurface->isVisibleTo(editor) && !lightSurface->isVisibleTo(editor); }));
    EXPECT_EQ(darkSurface->text(), u"#0D1117"_s);
    const quint32 nordLight = AppThemePalette::startingSeed(AppThemePreset::nord, Brightness::light)
                                  .toCustom()[PaletteColorRole::surface];
    // The field shows no alpha, so the mask drops the top byte, and the padding keeps leading
    // zeros. 0xFF0D1117 becomes d1117, then 0d1117, then #0D1117.
    EXPECT_EQ(lightSurface->text(), u"#"_s + QString::number(nordLight & 0xFFFFFFu, 16).rightJustified(6, u'0').toUpper());
    editor->reject();
}

TEST_F(AppearanceDialogTest, EditingSavesUnderTheSameIdAndCancellingKeepsTheLines)
{
    const SavedCustomPalette saved = stored(u"Harbour"_s, true, true);
    open();
    // A saved palette's picker key ends in the id the store gave it, not in its name.
    ASSERT_TRUE(rendered([&] { return pickerKey(u"both"_s) == u"appearance-palette-both-"_s + saved.id; }));
    auto *edit = find<QToolButton>(u"appearance-palette-edit-both"_s);
    ASSERT_TRUE(edit && edit->isVisibleTo(dialog));
    EXPECT_EQ(edit->toolTip(), u"Edit Harbour"_s);
    EXPECT_EQ(find<QToolButton>(u"appearance-palette-export-both"_s)->toolTip(), u"Export Harbour…"_s);
    EXPECT_EQ(find<QToolButton>(u"appearance-palette-delete-both"_s)->toolTip(), u"Delete Harbour"_s);

    click(u"appearance-palette-edit-both"_s);
    saveEditor([](QDialog &editor) {
        EXPECT_EQ(editor.windowTitle(), u"Edit palette"_s);
        EXPECT_EQ(editor.findChild<QPushButton *>(u"palette-save"_s)->text(), u"Save"_s);
        auto *name = editor.findChild<QLineEdit *>(u"palette-name"_s);
        // Typing replaces the selection; without this the new text would be added to "Harbour".
        name->selectAll();
        // The spaces around the name have to be gone from the saved one.
        QTest::keyClicks(name, u"  Pier  "_s);
    });
    ASSERT_TRUE(rendered([&] { return text(u"appearance-palette-notice"_s) == u"Saved Pier."_s; }));
    // One palette with the old id means that the edit replaced the entry instead of adding a
    // second, so the sides that refer to the id now use the edited palette.
    ASSERT_EQ(store().customPalettes().size(), 1);
    EXPECT_EQ(store().customPalettes().front().id, saved.id);
    EXPECT_EQ(store().customPalettes().front().palette.name, u"Pier"_s);

    // Cancelling the editor starts nothing: the notice stays.
    click(u"appearance-palette-edit-both"_s);
    QDialog *editor = shownDialog(u"palette-editor-dialog"_s);
    ASSERT_TRUE(editor);
    editor->findChild<QPushButton *>(u"palette-cancel"_s)->click();
    const QPointer<QWidget> editorGone(editor);
    // A closed dialog may be hidden or already deleted, and either counts as gone. It has to be
    // gone before Edit is clicked again, or shownDialog() could find this editor a second time.
    ASSERT_TRUE(waitUntil([&] { return !editorGone || !editorGone->isVisible(); }));
    // An action would have cleared the notice as it started, so its staying shows that none ran.
    EXPECT_EQ(text(u"appearance-palette-notice"_s), u"Saved Pier."_s);

    // The palette went while its editor was open: the store's sentence.
    click(u"appearance-palette-edit-both"_s);
    ASSERT_TRUE(shownDialog(u"palette-editor-dialog"_s));
    // The open editor still stands for this id, so its save goes to an entry the store no longer
    // has. The store must refuse it and not add the palette again, which the empty list at the end
    // checks.
    runTask(store().deleteCustomPalette(saved.id));
    saveEditor();
    EXPECT_TRUE(rendered([&] { return text(u"appearance-palette-error"_s) == u"That palette was deleted."_s; }));
    EXPECT_FALSE(shown(u"appearance-palette-notice"_s));
    EXPECT_TRUE(store().customPalettes().isEmpty());
}

TEST_F(AppearanceDialogTest, ImportRenamesAClashAndRefusesDamagedFiles)
{
    // Chosen for neither side, so it only takes the name; the "Harbour" from the file then has to
    // become "Harbour 2".
    stored(u"Harbour"_s, false, false);
    runTask(store().setTheme(ThemePreference::light));
    // With the sides unlinked in a light theme, an import is chosen for light alone and dark stays
    // on quorl.
    runTask(store().setPalettesLinked(false, u"quorl"_s));
    open();

    const QString good = writePaletteFile(u"harbour.json"_s, solidPalette(u"Harbour"_s, 0xFF223344u, 0xFF556677u).encode().toUtf8());
    openAnswer = good;
    click(u"appearance-palette-import"_s);
    ASSERT_TRUE(rendered([&] { return text(u"appearance-palette-notice"_s) == u"Imported Harbour 2."_s; }));
    ASSERT_EQ(store().customPalettes().size(), 2);
    const SavedCustomPalette imported = store().customPalettes().back();
    EXPECT_EQ(imported.palette.name, u"Harbour 2"_s);
    // The clash changes only the name; the colours stay as they were in the file.
    EXPECT_EQ(imported.palette.light[PaletteColorRole::accent], 0xFF223344u);
    EXPECT_EQ(store().lightPalette(), imported.id);
    EXPECT_EQ(store().darkPalette(), u"quorl"_s);

    // The third file is ten bytes over paletteFileLimit and holds only spaces, which are not JSON
    // either, so its sentence also shows that the size is judged before the content is parsed.
    const struct {
        const char *name;
        QByteArray bytes;
        QString sentence;
    } damaged[] = {
        {"not JSON", "{ this is not json", u"The file is not a palette: not JSON."_s},
        {"not a palette", R"({"type": "something-else", "version": 1})", u"The file is not an quorl palette."_s},
        {"too large", QByteArray(paletteFileLimit + 10, ' '), u"The file is larger than 64 KiB."_s},
        {"not UTF-8", "\xff\xfe{}", u"The file is not a palette: not text."_s},
    };
    for (const auto &c : damaged) {
        openAnswer = writePaletteFile(u"damaged.json"_s, c.bytes);
        // The previous import may still be finishing, and its button stays disabled until then.
        ASSERT_TRUE(rendered([&] { return find<QWidget>(u"appearance-palette-import"_s)->isEnabled(); })) << c.name;
        click(u"appearance-palette-import"_s);
        // Waiting for the button as well makes sure that the action has ended, so the checks below
        // do not look at a half-done import.
        ASSERT_TRUE(rendered([&] {
            return text(u"appearance-palette-error"_s) == c.sentence && find<QWidget>(u"appearance-palette-import"_s)->isEnabled();
        })) << c.name << ": " << text(u"appearance-palette-error"_s).toStdString();
        EXPECT_FALSE(shown(u"appearance-palette-notice"_s)) << c.name;
        EXPECT_EQ(store().customPalettes().size(), 2) << c.name;
        EXPECT_EQ(store().lightPalette(), imported.id) << c.name;
    }

    // A cancelled panel clears the lines and changes nothing.
    openAnswer.reset();
    click(u"appearance-palette-import"_s);
    // There is no new sentence to wait for, so the end shows in the error line going and the
    // button coming back.
    ASSERT_TRUE(rendered([&] {
        return !shown(u"appearance-palette-error"_s) && find<QWidget>(u"appearance-palette-import"_s)->isEnabled();
    }));
    EXPECT_FALSE(shown(u"appearance-palette-notice"_s));
    EXPECT_EQ(store().customPalettes().size(), 2);
}

TEST_F(AppearanceDialogTest, ExportReplacesTheChosenFileWhole)
{
    const SavedCustomPalette saved = stored(u"Harbour Lights"_s, true, true);
    open();
    // The old content is 4096 bytes long, so a shorter palette written over it without truncating
    // would leave a tail of x.
    const QString target = fixture.dir.write(u"out/chosen.json"_s, QByteArray(4096, 'x'));
    saveAnswer = target;
    ASSERT_TRUE(rendered([&] { return shown(u"appearance-palette-export-both"_s); }));
    click(u"appearance-palette-export-both"_s);
    ASSERT_TRUE(rendered([&] { return shown(u"appearance-palette-notice"_s); }));
    // The suggested name comes from the palette's name, in lower case, with a dash for the space
    // and .json at the end.
    EXPECT_EQ(suggestedNames, QStringList{u"harbour-lights.json"_s});
    EXPECT_EQ(text(u"appearance-palette-notice"_s), u"Exported Harbour Lights to "_s + target + u"."_s);
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    EXPECT_EQ(written, saved.palette.encode().toUtf8());
    EXPECT_EQ(CustomPalette::decodeFile(written), saved.palette);
    // Hidden files are listed too, so a temporary file left beside the target would fail this.
    EXPECT_EQ(QDir(fixture.dir.file(u"out"_s)).entryList(QDir::Files | QDir::Hidden), QStringList{u"chosen.json"_s});

    // A write that fails part way leaves the file that was there whole.
    const QByteArray before = fixture.dir.read(u"out/chosen.json"_s);
    {
        // The block ends the limit's life before the next export, which has to fail for a reason
        // of its own.
        FileSizeLimit limit(64);
        ASSERT_TRUE(rendered([&] { return find<QWidget>(u"appearance-palette-export-both"_s)->isEnabled(); }));
        click(u"appearance-palette-export-both"_s);
        ASSERT_TRUE(rendered([&] { return shown(u"appearance-palette-error"_s); }));
    }
    EXPECT_TRUE(text(u"appearance-palette-error"_s).contains(target)) << text(u"appearance-palette-error"_s).toStdString();
    EXPECT_EQ(fixture.dir.read(u"out/chosen.json"_s), before);
    EXPECT_EQ(QDir(fixture.dir.file(u"out"_s)).entryList(QDir::Files | QDir::Hidden), QStringList{u"chosen.json"_s});

    // A place that cannot be written says so.
    saveAnswer = fixture.dir.file(u"missing-folder/palette.json"_s);
    ASSERT_TRUE(rendered([&] { return find<QWidget>(u"appearance-palette-export-both"_s)->isEnabled(); }));
    click(u"appearance-palette-export-both"_s);
    // The error line may still hold the sentence of the failed write, so the wait is for the path
    // of the new target.
    EXPECT_TRUE(rendered([&] { return text(u"appearance-palette-error"_s).contains(*saveAnswer); }))
        << text(u"appearance-palette-error"_s).toStdString();
    EXPECT_FALSE(shown(u"appearance-palette-notice"_s));

    // Cancelling the panel leaves neither line.
    saveAnswer.reset();
    ASSERT_TRUE(rendered([&] { return find<QWidget>(u"appearance-palette-export-both"_s)->isEnabled(); }));
    click(u"appearance-palette-export-both"_s);
    // The old error is cleared as the action starts, and a cancelled panel puts nothing in its
    // place.
    ASSERT_TRUE(rendered([&] { return !shown(u"appearance-palette-error"_s); }));
    EXPECT_FALSE(shown(u"appearance-palette-notice"_s));
}

TEST_F(AppearanceDialogTest, DeletingThePaletteInUseGoesBackToQuorl)
{
    // The palette is in use on both sides, so its deletion has two choices to put back.
    const SavedCustomPalette saved = stored(u"Harbour"_s, true, true);
    open();
    ASSERT_TRUE(rendered([&] { return shown(u"appearance-palette-delete-both"_s); }));

    // Declined: nothing changes.
    click(u"appearance-palette-delete-both"_s);
    QDialog *asking = shownDialog(u"confirm-action-dialog"_s);
    ASSERT_TRUE(asking);
    EXPECT_EQ(asking->windowTitle(), u"Delete Harbour?"_s);
    asking->reject();
    const QPointer<QWidget> askingGone(asking);
    // The first question must be gone before Delete is clicked again, as shownDialog() would
    // otherwise take it for the second.
    ASSERT_TRUE(waitUntil([&] { return !askingGone || !askingGone->isVisible(); }));
    EXPECT_EQ(store().customPalettes().size(), 1);

    click(u"appearance-palette-delete-both"_s);
    asking = shownDialog(u"confirm-action-dialog"_s);
    ASSERT_TRUE(asking);
    auto *confirm = asking->findChild<QPushButton *>(u"appearance-palette-delete-confirm"_s);
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->text(), u"Delete palette"_s);
    confirm->click();
    ASSERT_TRUE(rendered([&] { return text(u"appearance-palette-notice"_s) == u"Deleted Harbour."_s; }));
    EXPECT_TRUE(store().customPalettes().isEmpty());
    EXPECT_EQ(store().lightPalette(), u"quorl"_s);
    EXPECT_EQ(store().darkPalette(), u"quorl"_s);
    // Read without polling: the picker and the buttons must already be back on the preset when the
    // notice appears.
    EXPECT_EQ(pickerKey(u"both"_s), u"appearance-palette-both-quorl"_s);
    EXPECT_FALSE(shown(u"appearance-palette-delete-both"_s));
    Q_UNUSED(saved);
}

TEST_F(AppearanceDialogTest, AnIdOfNoKnownPaletteShowsQuorlWithoutActions)
{
    // The store takes an id with no palette behind it, and the picker then shows the quorl entry
    // instead of nothing. As a preset that entry has no edit button, and as it has both sides it
    // needs no note.
    runTask(store().setPalettes(u"custom-1234"_s, u"custom-1234"_s));
    open();
    ASSERT_TRUE(rendered([&] { return pickerKey(u"both"_s) == u"appearance-palette-both-quorl"_s; }));
    EXPECT_FALSE(shown(u"appearance-palette-edit-both"_s));
    EXPECT_FALSE(shown(u"appearance-fallback-both"_s));
}

TEST_F(AppearanceDialogTest, OneActionAtATimeWhileTheChoicesStayUsable)
{
    stored(u"Harbour"_s, true, true);
    // Keeps the panel open until the flag is cleared, so the import stays under way through the
    // checks below.
    holdPanel = true;
    open();
    ASSERT_TRUE(rendered([&] { return shown(u"appearance-palette-edit-both"_s); }));
    click(u"appearance-palette-import"_s);
    // openAsked counts the calls of the picker, so 1 means that the action has reached its panel.
    ASSERT_TRUE(waitUntil([&] { return openAsked == 1; }));
    for (const QString &name : {u"appearance-palette-new"_s, u"appearance-palette-import"_s, u"appearance-palette-edit-both"_s,
                               u"appearance-palette-export-both"_s, u"appearance-palette-delete-both"_s})
        EXPECT_TRUE(rendered([&] { return !find<QWidget>(name)->isEnabled(); })) << name.toStdString();
    // Choosing a theme is not one of the exclusive actions, so it reaches the store while the
    // import is still waiting.
    click(u"appearance-theme-dark"_s);
    EXPECT_EQ(store().theme(), ThemePreference::dark);
    EXPECT_TRUE(picker(u"both"_s)->isEnabled());
    // No answer was set, so the import ends as cancelled and gives the buttons back.
    holdPanel = false;
    EXPECT_TRUE(rendered([&] { return find<QWidget>(u"appearance-palette-new"_s)->isEnabled(); }));
    EXPECT_EQ(openAsked, 1);
}

TEST_F(AppearanceDialogTest, AnActionEndingAfterTheDialogClosedIsDropped)
{
    holdPanel = true;
    open();
    click(u"appearance-palette-import"_s);
    ASSERT_TRUE(waitUntil([&] { return openAsked == 1; }));
    click(u"appearance-close"_s);
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    // closed tells that the showing task has ended; the widget may be deleted later, so that is
    // waited for apart.
    ASSERT_TRUE(waitUntil([&] { return !window.findChild<QDialog *>(u"appearance-dialog"_s); }));
    dialog = nullptr;
    // The picker reads openAnswer only after the hold ends, so this file is imported although the
    // dialog has already gone.
    openAnswer = writePaletteFile(u"late.json"_s, solidPalette(u"Late"_s, 0xFF101010u, 0xFFEFEFEFu).encode().toUtf8());
    holdPanel = false;
    // The action itself finishes; only its sentence has nowhere to go.
    EXPECT_TRUE(waitUntil([&] { return store().customPalettes().size() == 1; }));
}

}  // namespace
