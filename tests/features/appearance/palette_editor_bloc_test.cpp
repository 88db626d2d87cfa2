#include "features/appearance/bloc/palette_editor_bloc.h"

#include "palette_samples.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

CustomPalette grey(const QString &name) { return solidPalette(name, 0xFF808080u, 0xFF808080u); }

class PaletteEditorBlocTest : public ::testing::Test {
protected:
    ~PaletteEditorBlocTest() override { runTask(bloc.close()); }
    const PaletteEditorData &data() const { return *bloc.data(); }

    PaletteEditorBloc bloc{grey(u"Mine"_s), false};
};

TEST(PaletteEditorDataTest, FieldKeysNameTheSideAndTheRole)
{
    EXPECT_EQ(PaletteEditorData::fieldKey(PaletteColorRole::accent, false), u"light-accent"_s);
    EXPECT_EQ(PaletteEditorData::fieldKey(PaletteColorRole::surface, true), u"dark-surface"_s);
    EXPECT_EQ(PaletteEditorData::fieldKey(PaletteColorRole::removed, true), u"dark-removed"_s);
}

TEST_F(PaletteEditorBlocTest, ColorTextsChangeTheDraftOrMarkTheirField)
{
    const struct {
        const char *name;
        QString text;
        std::optional<quint32> color;  // none: the field is marked and the colour kept
    } cases[] = {
        {"with a hash", u"#12AB9f"_s, 0xFF12AB9Fu},
        {"without one", u"00ff00"_s, 0xFF00FF00u},
        {"surrounded by spaces", u"  #0000FF "_s, 0xFF0000FFu},
        {"five digits", u"#12345"_s, std::nullopt},
        {"empty", u""_s, std::nullopt},
        {"only the hash", u"#"_s, std::nullopt},
        {"eight digits", u"#11223344"_s, std::nullopt},
        {"not hexadecimal", u"#GG0000"_s, std::nullopt},
    };
    for (const auto &c : cases) {
        bloc.changeColor(PaletteColorRole::accent, u"#808080"_s, false);
        bloc.changeColor(PaletteColorRole::accent, c.text, false);
        const quint32 shown = data().draft.light[PaletteColorRole::accent];
        EXPECT_EQ(shown, c.color.value_or(0xFF808080u)) << c.name;
        EXPECT_EQ(data().invalid.contains(u"light-accent"_s), !c.color) << c.name;
        EXPECT_EQ(data().canSave(), c.color.has_value()) << c.name;
        EXPECT_EQ(data().draft.dark, grey(u"Mine"_s).dark) << c.name;
    }
}

TEST_F(PaletteEditorBlocTest, AFaultOnTheHiddenSideStillBlocksSaving)
{
    bloc.changeColor(PaletteColorRole::info, u"#12"_s, true);
    bloc.changeColor(PaletteColorRole::ink, u"#123"_s, false);
    EXPECT_EQ(data().invalid, (QSet<QString>{u"dark-info"_s, u"light-ink"_s}));
    bloc.showAppearance(true);
    bloc.showAppearance(false);
    EXPECT_FALSE(data().canSave());
    bloc.changeColor(PaletteColorRole::ink, u"#123456"_s, false);
    EXPECT_FALSE(data().canSave());
    bloc.changeColor(PaletteColorRole::info, u"#654321"_s, true);
    EXPECT_TRUE(data().canSave());
    EXPECT_EQ(data().draft.dark[PaletteColorRole::info], 0xFF654321u);
    EXPECT_EQ(data().draft.light[PaletteColorRole::ink], 0xFF123456u);
}

TEST_F(PaletteEditorBlocTest, TheNameIsKeptAsTypedAndJudgedTrimmed)
{
    const struct {
        QString text;
        std::optional<QString> problem;
    } cases[] = {
        {u"  Harbour "_s, std::nullopt},
        {u""_s, u"Enter a name."_s},
        {u"   "_s, u"Enter a name."_s},
        {QString(80, u'a'), std::nullopt},
        {QString(81, u'a'), u"Use at most 80 characters."_s},
        // Forty characters outside the Basic Multilingual Plane and one more: 82 code units.
        {QString::fromUcs4(std::u32string(41, U'\U0001F3A8').c_str()), u"Use at most 80 characters."_s},
        {u"Two\nlines"_s, u"Remove the line breaks and control characters."_s},
    };
    for (const auto &c : cases) {
        bloc.rename(c.text);
        EXPECT_EQ(data().draft.name, c.text);
        EXPECT_EQ(data().nameProblem(), c.problem) << c.text.toStdString();
        EXPECT_EQ(data().canSave(), !c.problem) << c.text.toStdString();
    }
}

}  // namespace
