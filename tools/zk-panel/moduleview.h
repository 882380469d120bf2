#ifndef MODULEVIEW_H
#define MODULEVIEW_H

#include "bussession.h"
#include "busmodule.h"
#include "propertyinfo.h"
#include "slidingshare.h"
#include "unitdescription.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QList>
#include <QVariant>
#include <QWidget>

class ElidedLabel;
class PlotView;
class QLabel;
class QPushButton;
class QSplitter;
class QTableWidget;
class QTableWidgetItem;

/*!
 * One module as its driver's catalogue describes it: identity, a plot of
 * its live numeric values, and a table with a row for every property, which
 * says what the row is (read-only, editable, write-only) and shows the value
 * in the library's text. Editable values are edited in place; the edit goes
 * out as writeRequested() and the module's acknowledgement (or silence)
 * shows in the row. A property of relays also gets a switch per relay.
 *
 * What is polled follows from the catalogue, never from names: the module's
 * live values (what it measures, PropertyInfo::live; a data record in one
 * question), and the relays and status bytes that stand alone, which
 * processes change. The live numbers are plotted. The other readable
 * records are read once after the scan and after a write to them.
 *
 * With a unit description every value has its label, unit and display
 * format; a value past its warning or alarm bounds is coloured, and the
 * plots draw the bounds. A write outside the described range is refused
 * here, with the reason, before anything is sent.
 *
 * The plot and the table share the height through a splitter. Identity and
 * state are single lines that give way to the window's width (whole in their
 * tooltips). The state counts the polls and says how many of the last
 * minute's the module answered, so a module on a lossy bus looks lossy.
 */
class ModuleView : public QWidget
{
    Q_OBJECT
public:
    // Label and unit are shown after the name and the reading, once a unit description is loaded.
    enum Column { NameColumn, ValueColumn, ResultColumn, AccessColumn, GroupColumn, LabelColumn, UnitColumn };

    //! A plotted number of one poll, as the history and the log keep it.
    struct Sample {
        QString field; //!< the property, with [n] for an element of a list
        double value;
        QString text; //!< as the table shows it
    };

    ModuleView(const BusModule &module, const QList<PropertyInfo> &properties, QWidget *parent = nullptr);

    const BusModule &module() const { return m_module; }
    int address() const { return m_module.address; }
    QString kindName() const;
    //! Null for modules without plotted values.
    PlotView *plot() const { return m_plot; }
    QTableWidget *table() const { return m_table; }
    //! The table row of property \a name, or -1.
    int row(const QString &name) const { return m_rows.value(name, -1); }
    //! Why the module shows little, or empty.
    QString notice() const;

    //! The module's live values are polled (a subscription that names nothing).
    bool pollsLive() const { return m_pollsLive; }
    //! Further names polled one by one: relays and status bytes that are not live.
    QStringList polledNames() const { return m_polledNames; }
    //! What is read once: whole records where there are, else single values.
    QStringList constantReads() const;
    //! What to read again after \a name was written (empty when a poll shows it).
    QString readBackAfterWrite(const QString &name) const;
    const PropertyInfo *property(const QString &name) const;
    //! What the unit description calls a plotted value (\a field may be "name[i]"), and its unit.
    QString labelOf(const QString &field) const;
    QString unitOf(const QString &field) const;
    //! Applies \a description (empty: none) to the table, the plots and the checks of writes.
    void setDescription(const UnitDescription &description);
    const UnitDescription &description() const { return m_description; }
    //! The worst quality among the latest values (Invalid ones not counted).
    ValueQuality worstQuality() const;
    //! "alarm: Stage 1", "warning: Stage 1, Stage 2", or empty while all is well.
    QString boundsText() const;
    //! The latest quality of \a name, Valid when unknown.
    ValueQuality quality(const QString &name) const { return m_qualities.value(name, ValueQuality::Valid); }

    //! A poll's values, polled at \a msecsSinceEpoch; returns the plotted numbers among them.
    //! \a linkUp: the values count towards the module's answer share (an outage is the link's).
    QList<Sample> updateValues(const QList<BusSession::ValueUpdate> &updates, qint64 msecsSinceEpoch,
                               bool linkUp = true);
    //! One value read outside the polls (a record's fields are spread to their rows).
    void showValue(const QString &name, const QVariant &value);
    //! The text of \a value of property \a name: the library's, the status byte as its bits.
    QString valueText(const QString &name, const QVariant &value) const;

    //! Polls shown so far, and those the module left unanswered.
    int polls() const { return m_polls; }
    int unansweredPolls() const { return m_unanswered; }
    //! Share of the values asked in the last minute the module answered (0 to 1), -1 without any.
    double answerShare(qint64 msecsSinceEpoch) const { return m_answers.succeededShare(msecsSinceEpoch); }
    //! "answering", "answering 72 %", "not answering": the module list's state column.
    QString answerText(qint64 msecsSinceEpoch) const;
    //! Shows the state line anew (the last minute moves on without polls too).
    void refreshState();
    QSplitter *splitter() const { return m_splitter; }
    void showWriteResult(const QString &name, const QString &result, bool acknowledged);

    /*!
     * Marks every value as old (after a disconnect, while the link is down or
     * when the module stopped answering): greyed and italic, with the time of
     * the module's last answer. The next answered poll makes them fresh again.
     */
    void setStale(bool stale);
    bool isStale() const { return m_stale; }
    //! When the module last answered a poll; invalid before its first answer.
    QDateTime lastAnswer() const { return m_lastAnswer; }
    //! A module with nothing to poll is current again once the link is back.
    void confirmPresent();
    //! "last answer 14:03:22", or "no answer yet".
    QString lastAnswerText() const;

signals:
    void writeRequested(int address, const QString &name, const QVariant &value);

private:
    void addRow(const PropertyInfo &info);
    void setText(const QString &name, const QString &text);
    void showQuality(const QString &name, const QVariant &value, ValueQuality quality);
    void describeCurve(const QString &field);
    void describeRows();
    bool isEditing() const;
    void cellEdited(QTableWidgetItem *item);
    void setRelaySwitch(int relay, bool on);
    void showRelays(const QVariant &value);
    void showState();
    void setResult(int row, const QString &text, const QColor &colour);
    bool isPlotted(const PropertyInfo &info) const;

    BusModule m_module;
    QList<PropertyInfo> m_properties;
    QHash<QString, int> m_index; // name -> position in m_properties
    ElidedLabel *m_state;
    QLabel *m_notice = nullptr;
    QSplitter *m_splitter;
    PlotView *m_plot = nullptr;
    QTableWidget *m_table;
    QString m_relaysName;
    QPushButton *m_relaySwitches[2] = {nullptr, nullptr};
    QHash<QString, int> m_rows;
    QHash<QString, QString> m_pending; // name -> text sent, until the result comes
    // Rows whose typed text was refused: their result goes once a reading replaces the text.
    QSet<QString> m_refused;
    SlidingShare m_answers;
    bool m_pollsLive = false;
    UnitDescription m_description;
    QHash<QString, ValueQuality> m_qualities; // latest, by property name
    QSet<QString> m_describedCurves;
    QHash<QString, QVariant> m_lastValues; // as the module gave them, for a new format
    QStringList m_polledNames;
    bool m_updating = false;
    int m_polls = 0;
    int m_unanswered = 0;
    bool m_stale = false;
    QDateTime m_lastAnswer;
};

#endif // MODULEVIEW_H
