#ifndef CSVEXPORTDIALOG_H
#define CSVEXPORTDIALOG_H

#include <QDialog>

class QDateTimeEdit;
class QLineEdit;
class QRadioButton;

/*!
 * Where to save the plotted values and which of them: all the history kept,
 * or a span of clock time.
 */
class CsvExportDialog : public QDialog
{
    Q_OBJECT
public:
    //! \a firstMs and \a lastMs: the history kept, in ms since the epoch.
    CsvExportDialog(qint64 firstMs, qint64 lastMs, QWidget *parent = nullptr);

    QString path() const;
    qint64 fromMs() const;
    qint64 toMs() const;

private:
    QLineEdit *m_path;
    QRadioButton *m_whole;
    QRadioButton *m_span;
    QDateTimeEdit *m_from;
    QDateTimeEdit *m_to;
};

#endif // CSVEXPORTDIALOG_H
