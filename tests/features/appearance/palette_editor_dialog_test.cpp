#include "features/appearance/presentation/palette_editor_dialog.h"

#include "shared/kit/small_controls.h"
#include "shared/theme/app_theme_builder.h"
#include "palette_samples.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

CustomPalette startPalette()
{
    return solidPalette(u"Harbour"_s, 0xFF204060u, 0xFFA0C0E0u)
        .withColor(PaletteColorRole::surface, 0xFFFAFAF7u, false)
        .withColor(PaletteColorRole::surface, 0xFF121416u, true);
}

class PaletteEditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        applyAppTheme(&window, buildAppTheme(Brightness::light, AppThemeContrast::standard));
        window.resize(900, 800);
        window.show();
    }
    void TearDown() override
    {
        if (editor && editor->isVisible())
            editor->reject();
        waitUntil([&] { return closed; }, std::chrono::seconds(2));
    }

    void open(bool newMode = true, bool darkFirst = false, CustomPalette palette = startPalette())
    {
        auto run = [](PaletteEditorTest *self, bool newMode, bool darkFirst, CustomPalette palette) -> QCoro::Task<> {
            QCoro::Task<std::optional<CustomPalette>> showing =
                showPaletteEditor(&self->window, AppThemeContrast::standard, newMode, darkFirst, std::move(palette));
            self->result = co_await showing;
            self->closed = true;
        };
        detach(run(this, newMode, darkFirst, std::move(palette)));
        editor = window.findChild<QDialog *>(u"palette-editor-dialog"_s);
        ASSERT_TRUE(editor);
        ASSERT_TRUE(waitUntil([&] { return editor->isVisible(); }));
    }

    template<typename T = QWidget>
    T *find(const QString &name) const { return editor->findChild<T *>(name); }
    QLineEdit *field(const QString &key) const { return find<QLineEdit>(u"palette-"_s + key); }
    QPushButton *saveButton() const { return find<QPushButton>(u"palette-save"_s); }
    bool rendered(const std::function<bool()> &predicate) const { return waitUntil(predicate, std::chrono::seconds(3)); }
    // The error line under a field (the name or a colour): the label beside it in its box.
    QString errorUnder(QLineEdit *edit) const
    {
        QWidget *box = edit->parentWidget()->parentWidget();
        for (QLabel *label : box->findChildren<QLabel *>())
            if (label->parentWidget() == box)
                return label->text();
        return {};
    }
    void retype(QLineEdit *edit, const QString &text)
    {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }
    QImage preview() const { return find(u"palette-preview"_s)->grab().toImage(); }

    QWidget window;
    QPointer<QDialog> editor;
    std::optional<CustomPalette> result;
    bool closed = false;
};

TEST_F(PaletteEditorTest, OpensOnTheNamedSideWithTheColoursAsText)
{
    open(false, true);
    EXPECT_EQ(editor->windowTitle(), u"Edit palette"_s);
    EXPECT_EQ(saveButton()->text(), u"Save"_s);
    EXPECT_TRUE(saveButton()->isEnabled());
    EXPECT_EQ(find<QLineEdit>(u"palette-name"_s)->text(), u"Harbour"_s);
    EXPECT_TRUE(rendered([&] { return QApplication::focusWidget() == find(u"palette-name"_s); }));
    EXPECT_EQ(field(u"dark-surface"_s)->text(), u"#121416"_s);
    EXPECT_EQ(field(u"light-accent"_s)->text(), u"#204060"_s);
    EXPECT_TRUE(field(u"dark-surface"_s)->isVisibleTo(editor));
    EXPECT_FALSE(field(u"light-surface"_s)->isVisibleTo(editor));
    EXPECT_EQ(find(u"palette-preview"_s)->accessibleName(), u"Preview of the dark palette"_s);

    QTest::mouseClick(find(u"palette-appearance-light"_s), Qt::LeftButton);
    EXPECT_TRUE(rendered([&] { return field(u"light-surface"_s)->isVisibleTo(editor); }));
    EXPECT_FALSE(field(u"dark-surface"_s)->isVisibleTo(editor));
    EXPECT_EQ(find(u"palette-preview"_s)->accessibleName(), u"Preview of the light palette"_s);
}

TEST_F(PaletteEditorTest, ColourFieldsTakeOnlyHexDigitsAndAHash)
{
    open();
    QLineEdit *accent = field(u"light-accent"_s);
    const struct {
        const char *name;
        QString typed;
        QString kept;
    } cases[] = {
        {"letters after F and spaces are dropped", u"#12zZ3 4g5"_s, u"#12345"_s},
        {"never more than seven", u"#1234567890"_s, u"#123456"_s},
        {"lower case is kept as typed", u"#abcdef"_s, u"#abcdef"_s},
        {"punctuation is dropped", u"-#a.b,c"_s, u"#abc"_s},
    };
    for (const auto &c : cases) {
        retype(accent, c.typed);
        EXPECT_EQ(accent->text(), c.kept) << c.name;
    }
    // Pasted text is filtered the same way.
    accent->selectAll();
    QApplication::clipboard()->setText(u" ff 88-00 zz"_s);
    accent->paste();
    EXPECT_EQ(accent->text(), u"ff8800"_s);
    EXPECT_TRUE(rendered([&] { return saveButton()->isEnabled(); }));
}

TEST_F(PaletteEditorTest, AnUnusableColourBlocksSavingOnEitherSide)
{
    open();
    QLineEdit *info = field(u"light-info"_s);
    retype(info, u"#12345"_s);
    ASSERT_TRUE(rendered([&] { return !saveButton()->isEnabled(); }));
    EXPECT_EQ(errorUnder(info), u"Use #RRGGBB"_s);
    EXPECT_TRUE(info->property("fieldError").toBool());

    // The other side keeps the fault, and the text comes back unchanged.
    QTest::mouseClick(find(u"palette-appearance-dark"_s), Qt::LeftButton);
    ASSERT_TRUE(rendered([&] { return field(u"dark-info"_s)->isVisibleTo(editor); }));
    EXPECT_FALSE(saveButton()->isEnabled());
    QTest::mouseClick(find(u"palette-appearance-light"_s), Qt::LeftButton);
    ASSERT_TRUE(rendered([&] { return info->isVisibleTo(editor); }));
    EXPECT_EQ(info->text(), u"#12345"_s);
    EXPECT_EQ(errorUnder(info), u"Use #RRGGBB"_s);

    QTest::keyClicks(info, u"6"_s);
    EXPECT_TRUE(rendered([&] { return saveButton()->isEnabled() && errorUnder(info).isEmpty(); }));
}

TEST_F(PaletteEditorTest, ThePreviewFollowsEveryUsableKeystroke)
{
    open();
    QLineEdit *surface = field(u"light-surface"_s);
    const QImage before = preview();
    retype(surface, u"#F0D8E0"_s);
    ASSERT_TRUE(rendered([&] { return preview() != before; }));
    const QImage pink = preview();
    // A half-typed colour keeps the last usable one.
    QTest::keyClick(surface, Qt::Key_Backspace);
    ASSERT_TRUE(rendered([&] { return !saveButton()->isEnabled(); }));
    EXPECT_EQ(preview(), pink);
    QTest::keyClicks(surface, u"0"_s);
    ASSERT_TRUE(rendered([&] { return saveButton()->isEnabled(); }));
    EXPECT_EQ(preview(), pink);
}

TEST_F(PaletteEditorTest, TheNameIsCheckedLiveAndSavedTrimmed)
{
    open();
    auto *name = find<QLineEdit>(u"palette-name"_s);
    const struct {
        const char *name;
        QString typed;
        QString problem;
    } cases[] = {
        {"empty", u""_s, u"Enter a name."_s},
        {"spaces only", u"   "_s, u"Enter a name."_s},
        {"a usable name", u"Pier"_s, u""_s},
    };
    for (const auto &c : cases) {
        retype(name, c.typed);
        EXPECT_TRUE(rendered([&] { return errorUnder(name) == c.problem; })) << c.name;
        EXPECT_EQ(saveButton()->isEnabled(), c.problem.isEmpty()) << c.name;
    }

    // The field stops at 80 characters; 41 outside the Basic Multilingual Plane fit but are 82
    // code units, one more than the palette allows.
    name->selectAll();
    name->insert(QString(90, u'a'));
    EXPECT_EQ(name->text(), QString(80, u'a'));
    name->selectAll();
    const QString wide = QString::fromUcs4(std::u32string(41, U'\U0001F3A8').c_str());
    name->insert(wide);
    EXPECT_EQ(name->text(), wide);
    EXPECT_TRUE(rendered([&] { return errorUnder(name) == u"Use at most 80 characters."_s; }));
    EXPECT_FALSE(saveButton()->isEnabled());

    retype(name, u"  Pier at dusk  "_s);
    ASSERT_TRUE(rendered([&] { return saveButton()->isEnabled(); }));
    retype(field(u"light-accent"_s), u"#ABCDEF"_s);
    ASSERT_TRUE(rendered([&] { return saveButton()->isEnabled(); }));
    saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->name, u"Pier at dusk"_s);
    EXPECT_EQ(result->light[PaletteColorRole::accent], 0xFFABCDEFu);
    EXPECT_EQ(result->dark, startPalette().dark);
}

TEST_F(PaletteEditorTest, CancelAndEscapeGiveNoPalette)
{
    for (const bool escape : {false, true}) {
        closed = false;
        result.reset();
        open();
        EXPECT_EQ(editor->windowTitle(), u"New palette"_s);
        EXPECT_EQ(saveButton()->text(), u"Save palette"_s);
        retype(find<QLineEdit>(u"palette-name"_s), u"Changed"_s);
        if (escape)
            QTest::keyClick(find(u"palette-name"_s), Qt::Key_Escape);
        else
            find<QPushButton>(u"palette-cancel"_s)->click();
        ASSERT_TRUE(waitUntil([&] { return closed; })) << escape;
        EXPECT_EQ(result, std::nullopt) << escape;
        ASSERT_TRUE(waitUntil([&] { return !window.findChild<QDialog *>(u"palette-editor-dialog"_s); }));
    }
}

}  // namespace
