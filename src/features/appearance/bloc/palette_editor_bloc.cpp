/*
 * Turns the palette editor's input into new states: the handlers read the current data, build a
 * changed copy through copyWith and pass it to update. A colour text that does not parse only adds
 * its field key to the invalid set, so the draft keeps its last usable colour while canSave turns
 * false.
 */
#include "features/appearance/bloc/palette_editor_bloc.h"

using namespace Qt::StringLiterals;

namespace quorl {

// The side is part of the key, so a role can be invalid in light while its dark field is fine.
QString PaletteEditorData::fieldKey(PaletteColorRole role, bool dark)
{
    return (dark ? u"dark-"_s : u"light-"_s) + toName(role);
}

PaletteEditorData PaletteEditorData::copyWith(std::optional<bool> dark, std::optional<CustomPalette> draft,
                                              std::optional<QSet<QString>> invalid) const
{
    PaletteEditorData next = *this;
    if (dark)
        next.dark = *dark;
    if (draft)
        next.draft = std::move(*draft);
    // An empty set is still a given value, so passing one clears the marks.
    if (invalid)
        next.invalid = std::move(*invalid);
    return next;
}

PaletteEditorBloc::PaletteEditorBloc(CustomPalette palette, bool darkFirst, QObject *parent)
    : FeatureBloc<PaletteEditorData>(PaletteEditorData{std::move(palette), darkFirst, {}},
                                     QWEventConcurrency::sequential, parent)
{
}

void PaletteEditorBloc::rename(const QString &text)
{
    const PaletteEditorData &data = *this->data();
    if (data.draft.name == text)
        return;
    update(data.copyWith(std::nullopt, data.draft.renamed(text)));
}

void PaletteEditorBloc::changeColor(PaletteColorRole role, const QString &text, bool dark)
{
    const PaletteEditorData &data = *this->data();
    const QString key = PaletteEditorData::fieldKey(role, dark);
    QSet<QString> invalid = data.invalid;
    const std::optional<quint32> color = CustomPalette::parseHex(text);
    if (!color) {
        // A field already marked needs no new state.
        if (invalid.contains(key))
            return;
        invalid.insert(key);
        update(data.copyWith(std::nullopt, std::nullopt, std::move(invalid)));
        return;
    }
    invalid.remove(key);
    update(data.copyWith(std::nullopt, data.draft.withColor(role, *color, dark), std::move(invalid)));
}

void PaletteEditorBloc::showAppearance(bool dark)
{
    if (data()->dark == dark)
        return;
    update(data()->copyWith(dark));
}

}  // namespace quorl
