#ifndef MODULEVIEW_H
#define MODULEVIEW_H

#include "bussession.h"
#include "busmodule.h"
#include "propertyinfo.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QVariant>
#include <QWidget>

class PlotView;
class QLabel;
class QPushButton;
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
 * What is polled follows from the catalogue, never from names: the readable
 * values of the module's data record, and readable values that are a record
 * of their own (a temperature module M1's channel values and relays).
 * Their numbers are plotted. The other readable records are read once after
 * the scan and after a write to them.
 */
class ModuleView : public QWidget
{
    Q_OBJECT
public:
    enum Column { NameColumn, ValueColumn, ResultColumn, AccessColumn, GroupColumn };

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

    //! The data record is polled (all its readable fields in one question).
    bool pollsData() const { return m_pollsData; }
    //! Further names polled one by one.
    QStringList polledNames() const { return m_polledNames; }
    //! What is read once: whole records where there are, else single values.
    QStringList constantReads() const;
    //! What to read again after \a name was written (empty when a poll shows it).
    QString readBackAfterWrite(const QString &name) const;
    const PropertyInfo *property(const QString &name) const;

    //! A poll's values; returns the plotted numbers among them.
    QList<Sample> updateValues(const QList<BusSession::ValueUpdate> &updates, double seconds);
    //! One value read outside the polls (a record's fields are spread to their rows).
    void showValue(const QString &name, const QVariant &value);
    //! The text of \a value of property \a name: the library's, the status byte as its bits.
    QString valueText(const QString &name, const QVariant &value) const;

    //! Polls shown so far, and those the module left unanswered.
    int polls() const { return m_polls; }
    int unansweredPolls() const { return m_unanswered; }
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
    bool isEditing() const;
    void cellEdited(QTableWidgetItem *item);
    void setRelaySwitch(int relay, bool on);
    void showRelays(const QVariant &value);
    void showState();
    bool isPlotted(const PropertyInfo &info) const;

    BusModule m_module;
    QList<PropertyInfo> m_properties;
    QHash<QString, int> m_index; // name -> position in m_properties
    QLabel *m_state;
    QLabel *m_notice = nullptr;
    PlotView *m_plot = nullptr;
    QTableWidget *m_table;
    QString m_relaysName;
    QPushButton *m_relaySwitches[2] = {nullptr, nullptr};
    QHash<QString, int> m_rows;
    QHash<QString, QString> m_pending; // name -> text sent, until the result comes
    bool m_pollsData = false;
    QStringList m_polledNames;
    bool m_updating = false;
    int m_polls = 0;
    int m_unanswered = 0;
    bool m_stale = false;
    QDateTime m_lastAnswer;
};

#endif // MODULEVIEW_H
