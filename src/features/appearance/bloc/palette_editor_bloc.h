#pragma once

// The palette editor's state: the palette being edited (its name as typed), the side shown and the
// colour fields whose text is not a usable colour.

#include "core/state/feature_bloc.h"
#include "core/theme/custom_palette.h"

#include <QSet>
#include <QString>

#include <optional>

namespace quorl {

struct PaletteEditorData {
    CustomPalette draft;
    bool dark = false;
    QSet<QString> invalid;

    // "light-accent", "dark-surface", ...
    static QString fieldKey(PaletteColorRole role, bool dark);

    std::optional<QString> nameProblem() const { return CustomPalette::nameProblem(draft.name); }
    bool canSave() const { return !nameProblem() && invalid.isEmpty(); }

    PaletteEditorData copyWith(std::optional<bool> dark = std::nullopt, std::optional<CustomPalette> draft = std::nullopt,
                               std::optional<QSet<QString>> invalid = std::nullopt) const;

    bool operator==(const PaletteEditorData &) const = default;
};

class PaletteEditorBloc : public FeatureBloc<PaletteEditorData> {
public:
    PaletteEditorBloc(CustomPalette palette, bool darkFirst, QObject *parent = nullptr);

    // The name as typed, untrimmed.
    void rename(const QString &text);
    // A usable colour text replaces the role's colour on that side; any other text marks the field
    // invalid and keeps the last usable colour.
    void changeColor(PaletteColorRole role, const QString &text, bool dark);
    void showAppearance(bool dark);
};

}  // namespace quorl
