/*
 * Builds the dark palette from a fixed table of colour group, role and colour entries, set one
 * after another as solid brushes on a default QPalette. Entries with the group All set one colour
 * for the active, inactive and disabled groups alike. The other entries give each group its own
 * shade.
 */
#include "darkpalette.h"

#include <QBrush>
#include <QColor>

namespace {

// The three arguments of one setBrush call. The group may be All.
struct PaletteEntry
{
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
    QColor colour;
};

} // namespace

QPalette darkPalette()
{
    // The active button below uses grey.lighter(145), a brighter shade of this same window grey.
    const QColor grey(QRgb(0x424344));
    const QColor light(QRgb(0xE0E0E0));
    const QColor dimmed(QRgb(0x949190));
    const QColor disabled(QRgb(0x747170));
    const QColor text(QRgb(0xE5E5E5));

    // Set in this order; All covers the active, inactive and disabled groups at once.
    const PaletteEntry entries[] = {
        { QPalette::All, QPalette::Window, grey },
        { QPalette::Active, QPalette::WindowText, light },
        { QPalette::Inactive, QPalette::WindowText, dimmed },
        { QPalette::Disabled, QPalette::WindowText, disabled },
        { QPalette::Active, QPalette::Button, grey.lighter(145) },
        { QPalette::Inactive, QPalette::Button, grey },
        { QPalette::Disabled, QPalette::Button, dimmed },
        { QPalette::Active, QPalette::ButtonText, light },
        { QPalette::Inactive, QPalette::ButtonText, light },
        { QPalette::Disabled, QPalette::ButtonText, disabled },
        { QPalette::All, QPalette::Base, QColor(QRgb(0x505050)) },
        { QPalette::Active, QPalette::Text, text },
        { QPalette::Inactive, QPalette::Text, text },
        { QPalette::Disabled, QPalette::Text, disabled },
        { QPalette::All, QPalette::Highlight, QColor(QRgb(0x76747C)) },
        { QPalette::All, QPalette::HighlightedText, QColor(QRgb(0xF6F5F4)) },
        { QPalette::All, QPalette::ToolTipBase, grey },
        { QPalette::All, QPalette::ToolTipText, light },
        { QPalette::All, QPalette::LinkVisited, dimmed },
    };

    QPalette palette;
    // Applied in table order, so an entry for one group would override an earlier All entry for
    // the same role.
    for (const PaletteEntry &entry : entries)
        palette.setBrush(entry.group, entry.role, QBrush(entry.colour, Qt::SolidPattern));
    return palette;
}
