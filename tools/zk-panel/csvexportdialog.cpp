/*
 * Builds the export dialog: a file path with a browse button, and a choice between all the history
 * kept and a From–To span of local date-times. The span editors start at the given first and last
 * times and are enabled only while "From" is checked. Once the dialog is accepted, the caller
 * reads path(), fromMs() and toMs().
 */
#include "csvexportdialog.h"

#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <limits>

CsvExportDialog::CsvExportDialog(qint64 firstMs, qint64 lastMs, QWidget *parent)
    : QDialog(parent)
    , m_path(new QLineEdit(QDir::home().filePath(QStringLiteral("zk-panel.csv")), this))
    , m_whole(new QRadioButton(tr("All the history kept"), this))
    , m_span(new QRadioButton(tr("From"), this))
    , m_from(new QDateTimeEdit(QDateTime::fromMSecsSinceEpoch(firstMs), this))
    , m_to(new QDateTimeEdit(QDateTime::fromMSecsSinceEpoch(lastMs), this))
{
    setWindowTitle(tr("Export plotted values"));
    for (QDateTimeEdit *box : {m_from, m_to}) {
        box->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        box->setEnabled(false);
        box->setToolTip(tr("Local time"));
    }
    m_whole->setChecked(true);
    // The editors' enabled state follows the "From" button both ways. Checking the other radio
    // button, which shares the same parent, unchecks this one and disables them again.
    connect(m_span, &QRadioButton::toggled, m_from, &QWidget::setEnabled);
    connect(m_span, &QRadioButton::toggled, m_to, &QWidget::setEnabled);

    auto *browse = new QPushButton(tr("Choose…"), this);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getSaveFileName(this, tr("CSV file"), m_path->text(),
                                                          tr("CSV files (*.csv)"));
        // A cancelled file dialog returns an empty name, and the previous path stays.
        if (!file.isEmpty())
            m_path->setText(file);
    });
    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(m_path, 1);
    pathRow->addWidget(browse);
    auto *spanRow = new QHBoxLayout;
    spanRow->addWidget(m_span);
    spanRow->addWidget(m_from);
    spanRow->addWidget(new QLabel(tr("to"), this));
    spanRow->addWidget(m_to);
    spanRow->addStretch(1);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *form = new QFormLayout(this);
    form->addRow(tr("File:"), pathRow);
    form->addRow(m_whole);
    form->addRow(spanRow);
    form->addRow(new QLabel(tr("Times are written in UTC (ISO 8601). Values older than an hour are kept as the\n"
                               "least and the greatest of each minute."),
                            this));
    form->addRow(buttons);
}

QString CsvExportDialog::path() const
{
    return m_path->text();
}

qint64 CsvExportDialog::fromMs() const
{
    // The widest qint64 range, so that every stored time falls inside it.
    return m_whole->isChecked() ? std::numeric_limits<qint64>::min() : m_from->dateTime().toMSecsSinceEpoch();
}

qint64 CsvExportDialog::toMs() const
{
    // The editors show whole seconds, so the end reaches 999 ms past the shown second. For
    // example, To 12:00:05 includes values up to 12:00:05.999.
    return m_whole->isChecked() ? std::numeric_limits<qint64>::max() : m_to->dateTime().toMSecsSinceEpoch() + 999;
}
