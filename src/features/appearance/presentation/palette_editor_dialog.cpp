/*
 * Runs the palette editor as a view over a bloc that holds the draft. Typing in the name or a
 * colour field passes through a validator that rewrites the text, then calls the bloc;
 * buildFeature turns the bloc's data into swatches, error lines, preview and the state of Save.
 * The fields of both sides exist from the start and only the grid of the chosen side is visible.
 * save() keeps the draft in the view before it accepts the dialog, and showPaletteEditor reads it
 * from there once the dialog has finished.
 */
#include "features/appearance/presentation/palette_editor_dialog.h"

#include "core/theme/app_theme_preset.h"
#include "features/appearance/bloc/palette_editor_bloc.h"
#include "features/appearance/presentation/dialog_scroll.h"
#include "shared/kit/confirm_action.h"
#include "shared/kit/small_controls.h"
#include "shared/state/feature_view_state.h"
#include "shared/theme/app_style.h"
#include "shared/theme/app_theme_builder.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QValidator>
#include <QVBoxLayout>

#include <QCoroSignal>

#include <map>

using namespace Qt::StringLiterals;

namespace quorl {
namespace {

constexpr int editorContentWidth = 560;
constexpr int editorMargin = 24;
constexpr int editorFieldGap = 12;
constexpr qsizetype editorNameLimit = 80;

// Keeps only "#", digits and the letters A to F, at most seven of them.
class HexColorFilter : public QValidator {
public:
    using QValidator::QValidator;

    // Rewrites the text rather than refusing it, so it returns Acceptable for every input and a
    // pasted "ab-12" comes through as "ab12". The place of the "#" and the number of digits are
    // not checked here, so half-typed colours still reach the bloc.
    State validate(QString &input, int &pos) const override
    {
        QString kept;
        kept.reserve(input.size());
        // Counts the kept characters left of the cursor, so that it stays behind the same
        // character: "12x4" with the cursor at 3 becomes "124" with the cursor at 2.
        int keptBeforeCursor = 0;
        for (qsizetype i = 0; i < input.size(); ++i) {
            const QChar c = input[i];
            const bool hex = c == u'#' || (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') ||
                             (c >= u'A' && c <= u'F');
            if (!hex)
                continue;
            kept.append(c);
            if (i < pos)
                ++keptBeforeCursor;
        }
        kept.truncate(7);
        input = kept;
        pos = std::min(keptBeforeCursor, int(kept.size()));
        return Acceptable;
    }
};

// Keeps at most 80 characters, counted as code points; what the name allows is the palette's rule.
class NameLengthFilter : public QValidator {
public:
    using QValidator::QValidator;

    // Cuts the text instead of refusing it, so a paste that is too long keeps its beginning. The
    // cursor moves only when the cut would leave it past the new end.
    State validate(QString &input, int &pos) const override
    {
        qsizetype points = 0;
        qsizetype end = 0;
        while (end < input.size() && points < editorNameLimit) {
            // A surrogate pair is two QChars but one code point: it moves end by two and counts
            // once, so 80 such characters pass at size 160 and the cut never splits a pair. A lone
            // surrogate counts as one.
            end += (input[end].isHighSurrogate() && end + 1 < input.size() && input[end + 1].isLowSurrogate()) ? 2 : 1;
            ++points;
        }
        if (end < input.size()) {
            input.truncate(end);
            pos = std::min(pos, int(end));
        }
        return Acceptable;
    }
};

// Drops the alpha byte and pads with zeros: 0xFF00AB12 leaves "ab12", then "00ab12", then
// "#00AB12".
QString hexTextOf(quint32 argb) { return u"#"_s + QString::number(argb & 0xFFFFFFu, 16).rightJustified(6, u'0').toUpper(); }

// A colour text field with a square of the colour in front of the text.
class ColorLineEdit : public QLineEdit {
public:
    explicit ColorLineEdit(QWidget *parent) : QLineEdit(parent) { setTextMargins(28, 0, 0, 0); }

    void setSwatch(const QColor &color)
    {
        // buildFeature sets the swatch of every field on each render, so an unchanged colour must
        // not cost a repaint.
        if (color == _swatch)
            return;
        _swatch = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // The field paints itself first, since its background would otherwise cover the square.
        QLineEdit::paintEvent(event);
        const AppThemeRef theme = appThemeOf(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF square(AppStyle::haloMargin + 10.5, height() / 2.0 - 7.5, 15, 15);
        painter.setPen(QPen(theme->color(SchemeRole::outline), 1));
        painter.setBrush(_swatch);
        painter.drawRoundedRect(square, 4, 4);
    }

private:
    QColor _swatch;
};

// One colour field: the role's label, the text and the error line under it.
struct ColorFieldParts {
    PaletteColorRole role;
    bool dark;
    // The widget that FieldGrid places; it holds the label, the text and the error line. All the
    // widgets belong to their Qt parents, so copying this struct copies only pointers.
    QWidget *box;
    ColorLineEdit *edit;
    QLabel *error;
};

// The fields of one side, three, two or one to a row by the width they are given.
class FieldGrid : public QWidget {
public:
    explicit FieldGrid(QWidget *parent) : QWidget(parent)
    {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // The height depends on how many columns fit, so the layout has to ask heightForWidth().
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // Only records the field, which must already be a child of the grid. It gets its geometry at
    // the next resize or show.
    void add(QWidget *field) { _fields.append(field); }

    // The editor's content leaves 560 - 2 * 24 = 512, which gives three columns; 479 gives two and
    // 299 gives one.
    static int columnsFor(int width) { return width >= 480 ? 3 : width >= 300 ? 2 : 1; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        const int columns = columnsFor(width);
        // Rounds up so that a part-filled last row counts: nine fields make (9 + 2) / 3 = 3 rows
        // in three columns and (9 + 1) / 2 = 5 rows in two.
        const int rows = int((_fields.size() + columns - 1) / columns);
        return rows == 0 ? 0 : rows * fieldHeight() + (rows - 1) * editorFieldGap;
    }
    QSize sizeHint() const override { return {editorContentWidth - 2 * editorMargin, heightForWidth(editorContentWidth - 2 * editorMargin)}; }

protected:
    void resizeEvent(QResizeEvent *) override { place(); }
    void showEvent(QShowEvent *) override { place(); }

private:
    // The first field stands for all of them, which holds because colorField builds each from the
    // same parts.
    int fieldHeight() const { return _fields.isEmpty() ? 0 : _fields.front()->sizeHint().height(); }

    void place()
    {
        const int columns = columnsFor(width());
        // At a width of 512 this is (512 - 2 * 12) / 3 = 162, and the remainder stays empty at the
        // right. Field 4 then lands in row 1, column 1, with its left edge at 162 + 12 = 174.
        const int fieldWidth = (width() - (columns - 1) * editorFieldGap) / columns;
        for (qsizetype i = 0; i < _fields.size(); ++i) {
            const int row = int(i) / columns;
            const int column = int(i) % columns;
            _fields[i]->setGeometry(column * (fieldWidth + editorFieldGap), row * (fieldHeight() + editorFieldGap), fieldWidth,
                                    fieldHeight());
        }
    }

    QList<QWidget *> _fields;
};

// The card that shows one side of the draft in the theme built from it.
class PalettePreviewCard : public QWidget {
public:
    explicit PalettePreviewCard(QWidget *parent) : QWidget(parent)
    {
        setObjectName(u"palette-preview"_s);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(cardHeight);
    }

    // Hides QWidget::show(), so a call through this type needs a theme. The accessible name is set
    // ahead of the early return, because the side can change while the theme and the name compare
    // equal.
    void show(AppThemeRef theme, const QString &title, bool dark)
    {
        const QString name = title.trimmed().isEmpty() ? u"Custom palette"_s : title.trimmed();
        setAccessibleName(u"Preview of the "_s + (dark ? u"dark"_s : u"light"_s) + u" palette"_s);
        if (theme == _theme && name == _title)
            return;
        _theme = std::move(theme);
        _title = name;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!_theme)
            return;
        // Colours and fonts come from the previewed theme, not from appThemeOf(this), which is the
        // theme the dialog itself wears.
        const BuiltAppTheme &t = *_theme;
        const AppThemeTokens tokens = t.tokens();
        const StatusColors status = StatusColors::ofTheme(t.theme);
        const QColor secondary = toQColor(tokens.secondaryTextColor());
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);

        // Half a unit inwards, so that the outline falls inside the widget instead of being cut at
        // its edge.
        const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(toQColor(tokens.subtleBorderColor()), 1));
        painter.setBrush(toQColor(tokens.chromeColor()));
        painter.drawRoundedRect(card, 16, 16);

        const double inset = 14;
        painter.setFont(t.text.bodySmall);
        painter.setPen(secondary);
        painter.drawText(QRectF(inset, 10, width() - 2 * inset, 18), Qt::AlignLeft | Qt::AlignVCenter,
                         u"Window chrome"_s);

        const QRectF box(inset, 34, width() - 2 * inset, height() - 34 - inset);
        painter.setPen(Qt::NoPen);
        painter.setBrush(t.color(SchemeRole::surface));
        painter.drawRoundedRect(box, 10, 10);

        const double x = box.left() + 12;
        const double w = box.width() - 24;
        double y = box.top() + 12;

        // The name and the accent chip.
        QFont chipFont = t.text.labelMedium;
        const QFontMetricsF chipMetrics(chipFont);
        const double chipWidth = chipMetrics.horizontalAdvance(u"Accent"_s) + 16;
        QFont titleFont = t.text.titleMedium;
        titleFont.setWeight(QFont::DemiBold);
        const QFontMetricsF titleMetrics(titleFont);
        // The chip and a gap of 8 come off first, so a long name is elided rather than pushing the
        // chip out of the box. On a card 512 wide, w is 512 - 28 - 24 = 460, and a chip of 60
        // leaves the name 392.
        const double titleWidth = std::max(0.0, w - chipWidth - 8);
        const QString elided = titleMetrics.elidedText(_title, Qt::ElideRight, titleWidth);
        painter.setFont(titleFont);
        painter.setPen(t.color(SchemeRole::onSurface));
        painter.drawText(QRectF(x, y, titleWidth, 24), Qt::AlignLeft | Qt::AlignVCenter, elided);
        // Follows the measured width of the elided text, so the chip sits right behind a short
        // name too.
        const QRectF chip(x + titleMetrics.horizontalAdvance(elided) + 8, y + 1, chipWidth, 22);
        painter.setPen(Qt::NoPen);
        painter.setBrush(t.color(SchemeRole::primary));
        painter.drawRoundedRect(chip, 8, 8);
        painter.setFont(chipFont);
        painter.setPen(t.color(SchemeRole::onPrimary));
        painter.drawText(chip, Qt::AlignCenter, u"Accent"_s);
        y += 24 + 4;

        painter.setFont(t.text.bodyMedium);
        painter.setPen(secondary);
        painter.drawText(QRectF(x, y, w, 20), Qt::AlignLeft | Qt::AlignVCenter, u"Secondary text"_s);
        y += 20 + 4;

        // Draws one row at the current y and then moves y down by 30, so the order of the calls is
        // the order on the card. The text uses the font last set on the painter.
        const auto strip = [&](const ThemeColor &fill, const QColor &ink, const QString &text) {
            const QRectF r(x, y, w, 26);
            painter.setPen(Qt::NoPen);
            painter.setBrush(toQColor(fill));
            painter.drawRoundedRect(r, 6, 6);
            painter.setPen(ink);
            painter.drawText(r.adjusted(10, 0, -10, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
            y += 26 + 4;
        };
        strip(tokens.selectedRowColor(), t.color(SchemeRole::onSurface), u"Selected row"_s);
        strip(status.addedLine, toQColor(status.success), u"+ Added line"_s);
        strip(status.removedLine, toQColor(status.error), u"\u2212 Removed line"_s);

        double sx = x;
        const QFontMetricsF body(t.text.bodyMedium);
        const std::pair<QString, ThemeColor> marks[] = {
            {u"Success"_s, status.success}, {u"Warning"_s, status.warning}, {u"Error"_s, status.error}, {u"Info"_s, status.info}};
        for (const auto &[text, color] : marks) {
            const double advance = body.horizontalAdvance(text);
            // A mark that would pass the right edge starts a new row. The first of a row never
            // wraps, since another row would give it no more space.
            if (sx > x && sx + advance > x + w) {
                sx = x;
                y += 20;
            }
            painter.setPen(toQColor(color));
            painter.drawText(QRectF(sx, y, advance + 1, 20), Qt::AlignLeft | Qt::AlignVCenter, text);
            sx += advance + 12;
        }
    }

private:
    // Adds up what paintEvent draws from top to bottom and has to change with it: 34 above the
    // box, 12 of padding, the name, the secondary text, three strips of 30, one row of marks, 12
    // of padding and 14 below the box, 234 in all.
    static constexpr int cardHeight = 34 + 12 + 24 + 4 + 20 + 4 + 3 * 30 + 20 + 12 + 14;

    AppThemeRef _theme;
    QString _title;
};

class PaletteEditorView : public FeatureViewState<PaletteEditorData> {
public:
    // Builds the widgets once and fills the texts from the palette; later renders only update
    // them. newMode changes the wording alone.
    PaletteEditorView(QDialog *dialog, AppThemeContrast contrast, bool newMode, bool darkFirst, CustomPalette palette)
        // Inside the dialog from the start: its theme and fonts size the content.
        : FeatureViewState<PaletteEditorData>(dialog), _dialog(dialog), _contrast(contrast), _darkFirst(darkFirst),
          _palette(std::move(palette))
    {
        const AppThemeRef theme = appThemeOf(dialog);
        auto *outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 20, 0, 16);
        outer->setSpacing(12);
        auto *heading = new QLabel(newMode ? u"New palette"_s : u"Edit palette"_s, this);
        heading->setObjectName(u"palette-title"_s);
        heading->setFont(theme->text.titleLarge);
        heading->setContentsMargins(editorMargin, 0, editorMargin, 0);
        outer->addWidget(heading);

        auto *content = new QWidget(this);
        content->setFixedWidth(editorContentWidth);
        auto *layout = new QVBoxLayout(content);
        layout->setContentsMargins(editorMargin, 0, editorMargin, 4);
        layout->setSpacing(12);

        _name = new QLineEdit(_palette.name, content);
        _name->setObjectName(u"palette-name"_s);
        _name->setValidator(new NameLengthFilter(_name));
        _name->setAccessibleName(u"Name"_s);
        _nameError = errorLine(content);
        auto *nameBox = new QWidget(content);
        auto *nameLayout = new QVBoxLayout(nameBox);
        nameLayout->setContentsMargins(0, 0, 0, 0);
        nameLayout->setSpacing(0);
        nameLayout->addWidget(new LabeledField(u"Name"_s, _name, false, nameBox));
        nameLayout->addWidget(_nameError);
        layout->addWidget(nameBox);

        _sides = new AppSegmented<bool>(
            _darkFirst,
            {{false, u"Light"_s, themeIconOf(ThemePreference::light), u"palette-appearance-light"_s},
             {true, u"Dark"_s, themeIconOf(ThemePreference::dark), u"palette-appearance-dark"_s}},
            content);
        // The control reports the wish to the bloc; the side it shows is set from the bloc's data
        // in buildFeature.
        _sides->connectChangeRequested(this, [this](const bool &dark) { editor().showAppearance(dark); });
        _sides->setObjectName(u"palette-appearance"_s);
        auto *sidesRow = new QHBoxLayout;
        sidesRow->addWidget(_sides);
        sidesRow->addStretch(1);
        layout->addLayout(sidesRow);

        _preview = new PalettePreviewCard(content);
        layout->addWidget(_preview);

        _note = new QLabel(
            u"quorl adjusts colors that would be hard to read, in every contrast level; the preview shows what it uses."_s,
            content);
        _note->setWordWrap(true);
        layout->addWidget(_note);

        // Light comes first to match _grids, where 0 is light and 1 is dark. With separate fields
        // for each side, half-typed text stays in place while the other side is shown.
        for (const bool dark : {false, true}) {
            auto *grid = new FieldGrid(content);
            grid->setObjectName(dark ? u"palette-fields-dark"_s : u"palette-fields-light"_s);
            const CustomPaletteColors &colors = dark ? _palette.dark : _palette.light;
            for (PaletteColorRole role : paletteColorRoles) {
                ColorFieldParts parts = colorField(grid, role, dark, colors[role]);
                grid->add(parts.box);
                // The same key names the field in data.invalid, which is how buildFeature finds
                // the fields in error.
                _fields.emplace(PaletteEditorData::fieldKey(role, dark), parts);
            }
            _grids[dark ? 1 : 0] = grid;
            layout->addWidget(grid);
        }
        layout->addStretch(1);
        outer->addWidget(dialogScrollArea(content, editorContentWidth, dialog), 1);

        auto *buttons = new QHBoxLayout;
        buttons->setContentsMargins(editorMargin, 0, editorMargin, 0);
        buttons->setSpacing(8);
        buttons->addStretch(1);
        auto *cancel = new QPushButton(u"Cancel"_s, this);
        cancel->setObjectName(u"palette-cancel"_s);
        cancel->setFlat(true);
        // Otherwise Cancel would become the default button while it has the focus, and Enter there
        // would discard the edits.
        cancel->setAutoDefault(false);
        _save = new QPushButton(newMode ? u"Save palette"_s : u"Save"_s, this);
        _save->setObjectName(u"palette-save"_s);
        _save->setDefault(true);
        buttons->addWidget(cancel);
        buttons->addWidget(_save);
        outer->addLayout(buttons);

        connect(_name, &QLineEdit::textEdited, this, [this](const QString &text) { editor().rename(text); });
        connect(cancel, &QPushButton::clicked, _dialog, &QDialog::reject);
        connect(_save, &QPushButton::clicked, this, [this] { save(); });
    }

    const std::optional<CustomPalette> &result() const { return _result; }
    QLineEdit *nameField() const { return _name; }

protected:
    std::unique_ptr<Bloc> createFeatureBloc() override
    {
        // The bloc starts from the palette that filled the fields. The two must agree, because no
        // render writes text into the fields.
        return std::make_unique<PaletteEditorBloc>(_palette, _darkFirst);
    }

    void changeEvent(QEvent *event) override
    {
        FeatureViewState<PaletteEditorData>::changeEvent(event);
        // buildFeature sets the text inks by hand from the app's theme, so a new theme needs
        // another render to replace them.
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
            requestRender();
    }

    // Leaves the name and colour texts alone: writing them back would overwrite half-typed input
    // and move the cursor.
    void buildFeature(const State &state) override
    {
        const PaletteEditorData &data = *state.data();
        const AppThemeRef theme = appThemeOf(this);
        setTextInk(_note, theme->look.secondaryText);
        setTextInk(_nameError, theme->color(SchemeRole::error));
        const std::optional<QString> problem = data.nameProblem();
        _nameError->setText(problem.value_or(QString()));
        setFieldError(_name, problem.has_value());

        _sides->setValue(data.dark);
        const CustomPaletteColors &side = data.dark ? data.draft.dark : data.draft.light;
        // Each render builds a theme from the shown side only, with the contrast the editor was
        // opened with.
        _preview->show(buildAppTheme(data.dark ? Brightness::dark : Brightness::light, _contrast,
                                     AppThemeSeed::fromCustom(side)),
                       data.draft.name, data.dark);
        _grids[0]->setVisible(!data.dark);
        _grids[1]->setVisible(data.dark);
        // Goes through the hidden side as well, so its swatches and errors are current when it is
        // shown.
        for (auto &[key, parts] : _fields) {
            const CustomPaletteColors &colors = parts.dark ? data.draft.dark : data.draft.light;
            parts.edit->setSwatch(QColor::fromRgba(colors[parts.role]));
            const bool invalid = data.invalid.contains(key);
            parts.error->setText(invalid ? u"Use #RRGGBB"_s : QString());
            setTextInk(parts.error, theme->color(SchemeRole::error));
            setFieldError(parts.edit, invalid);
        }
        _save->setEnabled(data.canSave());
    }

private:
    PaletteEditorBloc &editor() { return static_cast<PaletteEditorBloc &>(feature()); }

    static QLabel *errorLine(QWidget *parent)
    {
        auto *label = new QLabel(parent);
        label->setFont(appThemeOf(parent)->text.bodySmall);
        // The fixed height keeps the fields below from moving when an error appears, and keeps the
        // colour fields equally high for FieldGrid.
        label->setFixedHeight(16);
        return label;
    }

    static void setFieldError(QLineEdit *field, bool error)
    {
        // A property that was never set reads as false, so a field without an error is left alone.
        if (field->property("fieldError").toBool() == error)
            return;
        field->setProperty("fieldError", error);
        field->update();
    }

    ColorFieldParts colorField(QWidget *parent, PaletteColorRole role, bool dark, quint32 color)
    {
        auto *box = new QWidget(parent);
        auto *layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(2);
        auto *edit = new ColorLineEdit(box);
        edit->setObjectName(u"palette-"_s + PaletteEditorData::fieldKey(role, dark));
        edit->setValidator(new HexColorFilter(edit));
        edit->setText(hexTextOf(color));
        edit->setSwatch(QColor::fromRgba(color));
        edit->setAccessibleName(labelOf(role));
        layout->addWidget(new LabeledField(labelOf(role), edit, false, box));
        QLabel *error = errorLine(box);
        layout->addWidget(error);
        // textEdited follows the user's edits and not setText(), so filling the field above is no
        // edit. The side is captured with the role, so a field changes its own colour whichever
        // side the bloc shows.
        connect(edit, &QLineEdit::textEdited, this,
                [this, role, dark](const QString &text) { editor().changeColor(role, text, dark); });
        return {role, dark, box, edit, error};
    }

    void save()
    {
        const PaletteEditorData &data = *feature().data();
        // The button reflects canSave() as of the last render, so the current data is asked again.
        if (!data.canSave())
            return;
        // Must be stored before accept(), which emits finished and so lets showPaletteEditor read
        // it. The name is trimmed only here, so a space typed between two words is not taken away.
        _result = data.draft.renamed(data.draft.name.trimmed());
        _dialog->accept();
    }

    QDialog *_dialog;
    AppThemeContrast _contrast;
    bool _darkFirst;
    // The palette as it was opened; edits go to the bloc's draft, not to this copy.
    CustomPalette _palette;
    // Stays empty unless save() runs, which is how a cancelled editor completes with none.
    std::optional<CustomPalette> _result;
    QLineEdit *_name;
    QLabel *_nameError;
    QLabel *_note;
    AppSegmented<bool> *_sides;
    PalettePreviewCard *_preview;
    FieldGrid *_grids[2] = {};
    std::map<QString, ColorFieldParts> _fields;
    QPushButton *_save;
};

}  // namespace

QCoro::Task<std::optional<CustomPalette>> showPaletteEditor(QWidget *parent, AppThemeContrast contrast, bool newMode,
                                                            bool darkFirst, CustomPalette palette)
{
    // A guarded pointer, because the parent may be destroyed during the wait below and take the
    // dialog and the view with it.
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setObjectName(u"palette-editor-dialog"_s);
    dialog->setWindowTitle(newMode ? u"New palette"_s : u"Edit palette"_s);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_WindowPropagation);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer<PaletteEditorView> view = new PaletteEditorView(dialog, contrast, newMode, darkFirst, std::move(palette));
    layout->addWidget(new EscapeCloses(view, dialog));
    view->feature();
    // Rendering before open() hides the grid of the other side and sets the state of Save before
    // the dialog appears.
    view->render();
    view->nameField()->setFocus(Qt::OtherFocusReason);
    dialog->open();
    // open() returns at once, so the wait is in place before the user can close the dialog.
    auto finished = qCoro(dialog.data(), &QDialog::finished);
    co_await finished;
    std::optional<CustomPalette> result;
    if (dialog && view)
        result = view->result();
    // The coroutine may be resumed from within the dialog's own finished signal, so the dialog
    // must outlive this call.
    if (dialog)
        dialog->deleteLater();
    co_return result;
}

}  // namespace quorl
