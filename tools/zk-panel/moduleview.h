#ifndef MODULEVIEW_H
#define MODULEVIEW_H

#include "fieldvalue.h"
#include "moduleinfo.h"

#include <QDateTime>
#include <QHash>
#include <QWidget>

class PlotView;
class QLabel;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

/*!
 * One module with its driver: identity, a plot of its plotted values, and a
 * table of every value field by field. Settable values are edited in place;
 * the edit is sent as writeRequested() and the module's acknowledgement (or
 * silence) shows in the row. A temperature module M1 also gets its two relays
 * as switches.
 */
class ModuleView : public QWidget
{
    Q_OBJECT
public:
    enum Column { NameColumn, ValueColumn, ResultColumn };

    explicit ModuleView(const ModuleInfo &info, QWidget *parent = nullptr);

    const ModuleInfo &info() const { return m_info; }
    //! Null for modules without plotted values.
    PlotView *plot() const { return m_plot; }
    QTableWidget *table() const { return m_table; }
    //! The table row of value \a name, or -1.
    int row(const QString &name) const { return m_rows.value(name, -1); }

    void updateValues(const FieldValues &values, double seconds, bool answered);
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
    //! "last answer 14:03:22", or "no answer yet".
    QString lastAnswerText() const;

signals:
    void writeRequested(quint8 address, const QString &name, const QString &text);

private:
    void addRow(const FieldValue &value);
    void cellEdited(QTableWidgetItem *item);
    void setRelaySwitch(int relay, bool on);

    ModuleInfo m_info;
    QLabel *m_state;
    PlotView *m_plot = nullptr;
    QTableWidget *m_table;
    QPushButton *m_relaySwitches[2] = {nullptr, nullptr};
    QHash<QString, int> m_rows;
    QHash<QString, QString> m_pending; // name -> text sent, until the result comes
    bool m_updating = false;
    int m_polls = 0;
    int m_unanswered = 0;
    bool m_stale = false;
    QDateTime m_lastAnswer;
    void showState();
};

#endif // MODULEVIEW_H
