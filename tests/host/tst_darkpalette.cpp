/*
 * Checks darkPalette() against a table of role, group and colour. Each listed pair must hold a
 * solid brush of that colour and be marked as set. Every role the table leaves out must match a
 * default QPalette in all three groups. The data functions expand All into the three groups and
 * name each row "Role/Group".
 */
#include "darkpalette.h"

#include <QGuiApplication>
#include <QMetaEnum>
#include <QSet>
#include <QTest>

namespace {

struct Setting
{
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
    QRgb colour;
};

// The groups that All stands for in the table, and the groups every unlisted role is checked in.
const QPalette::ColorGroup Groups[] = { QPalette::Active, QPalette::Inactive, QPalette::Disabled };

// The front ends' look, as the designers gave it; All means all three groups.
const Setting Table[] = {
    { QPalette::All, QPalette::Window, 0x424344 },
    { QPalette::Active, QPalette::WindowText, 0xE0E0E0 },
    { QPalette::Inactive, QPalette::WindowText, 0x949190 },
    { QPalette::Disabled, QPalette::WindowText, 0x747170 },
    { QPalette::Active, QPalette::Button, 0x606163 }, // #424344 lighter by 145 %
    { QPalette::Inactive, QPalette::Button, 0x424344 },
    { QPalette::Disabled, QPalette::Button, 0x949190 },
    { QPalette::Active, QPalette::ButtonText, 0xE0E0E0 },
    { QPalette::Inactive, QPalette::ButtonText, 0xE0E0E0 },
    { QPalette::Disabled, QPalette::ButtonText, 0x747170 },
    { QPalette::All, QPalette::Base, 0x505050 },
    { QPalette::Active, QPalette::Text, 0xE5E5E5 },
    { QPalette::Inactive, QPalette::Text, 0xE5E5E5 },
    { QPalette::Disabled, QPalette::Text, 0x747170 },
    { QPalette::All, QPalette::Highlight, 0x76747C },
    { QPalette::All, QPalette::HighlightedText, 0xF6F5F4 },
    { QPalette::All, QPalette::ToolTipBase, 0x424344 },
    { QPalette::All, QPalette::ToolTipText, 0xE0E0E0 },
    { QPalette::All, QPalette::LinkVisited, 0x949190 },
};

// Gives row names such as "Window/Active" from the enums' key names, so a failing row shows which
// role and group it was.
QByteArray rowName(QPalette::ColorGroup group, QPalette::ColorRole role)
{
    return QByteArray(QMetaEnum::fromType<QPalette::ColorRole>().valueToKey(role)) + '/'
            + QMetaEnum::fromType<QPalette::ColorGroup>().valueToKey(group);
}

} // namespace

class tst_DarkPalette : public QObject
{
    Q_OBJECT

private slots:
    void setColours_data();
    void setColours();
    void otherRolesKeepDefaults_data();
    void otherRolesKeepDefaults();
};

void tst_DarkPalette::setColours_data()
{
    QTest::addColumn<QPalette::ColorGroup>("group");
    QTest::addColumn<QPalette::ColorRole>("role");
    QTest::addColumn<QColor>("colour");

    // A setting for All gives three rows, one for each group; a setting for a single group gives
    // one.
    for (const Setting &setting : Table) {
        for (QPalette::ColorGroup group : Groups) {
            if (setting.group == QPalette::All || setting.group == group)
                QTest::newRow(rowName(group, setting.role)) << group << setting.role << QColor(setting.colour);
        }
    }
}

void tst_DarkPalette::setColours()
{
    QFETCH(QPalette::ColorGroup, group);
    QFETCH(QPalette::ColorRole, role);
    QFETCH(QColor, colour);

    const QPalette palette = darkPalette();
    const QBrush brush = palette.brush(group, role);
    QCOMPARE(brush.style(), Qt::SolidPattern);
    // QColor built from a QRgb is opaque, so comparing the HexArgb names also requires full alpha
    // in the palette.
    QCOMPARE(brush.color().name(QColor::HexArgb), colour.name(QColor::HexArgb));
    // Only roles marked as set override the platform's when the palette is applied.
    QVERIFY(palette.isBrushSet(group, role));
}

void tst_DarkPalette::otherRolesKeepDefaults_data()
{
    QTest::addColumn<QPalette::ColorGroup>("group");
    QTest::addColumn<QPalette::ColorRole>("role");

    // Any role the table sets, in any group, is left out of this check, since setColours covers
    // it.
    QSet<int> setRoles;
    for (const Setting &setting : Table)
        setRoles.insert(setting.role);

    for (int role = 0; role < QPalette::NColorRoles; ++role) {
        // NoRole is skipped even though it lies below NColorRoles.
        if (role == QPalette::NoRole || setRoles.contains(role))
            continue;
        for (QPalette::ColorGroup group : Groups)
            QTest::newRow(rowName(group, QPalette::ColorRole(role))) << group << QPalette::ColorRole(role);
    }
}

void tst_DarkPalette::otherRolesKeepDefaults()
{
    QFETCH(QPalette::ColorGroup, group);
    QFETCH(QPalette::ColorRole, role);

    // QPalette() holds the application's default colours, which only exist once main has created
    // the GUI application.
    QCOMPARE(darkPalette().brush(group, role), QPalette().brush(group, role));
}

int main(int argc, char *argv[])
{
    // A default palette takes the platform theme's colours, which needs a GUI
    // application; the offscreen platform keeps that headless.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    tst_DarkPalette test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_darkpalette.moc"
