#ifndef CSVEXPORTDIALOG_H
#define CSVEXPORTDIALOG_H

#include <QDialog>

class QDoubleSpinBox;
class QLineEdit;
class QRadioButton;

/*!
 * Where to save the plotted values and which of them: everything since the
 * connection was made, or a span of seconds.
 */
class CsvExportDialog : public QDialog
{
    Q_OBJECT
public:
    CsvExportDialog(double lastSeconds, QWidget *parent = nullptr);

    QString path() const;
    double from() const;
    double to() const;

private:
    QLineEdit *m_path;
    QRadioButton *m_whole;
    QRadioButton *m_span;
    QDoubleSpinBox *m_from;
    QDoubleSpinBox *m_to;
};

#endif // CSVEXPORTDIALOG_H
