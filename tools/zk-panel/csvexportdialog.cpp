#include "csvexportdialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <limits>

CsvExportDialog::CsvExportDialog(double lastSeconds, QWidget *parent)
    : QDialog(parent)
    , m_path(new QLineEdit(QDir::home().filePath(QStringLiteral("zk-panel.csv")), this))
    , m_whole(new QRadioButton(tr("Everything since the connection was made"), this))
    , m_span(new QRadioButton(tr("From"), this))
    , m_from(new QDoubleSpinBox(this))
    , m_to(new QDoubleSpinBox(this))
{
    setWindowTitle(tr("Export plotted values"));
    for (QDoubleSpinBox *box : {m_from, m_to}) {
        box->setRange(0.0, std::max(lastSeconds, 0.0) + 3600.0);
        box->setDecimals(1);
        box->setSuffix(QStringLiteral(" s"));
        box->setEnabled(false);
    }
    m_to->setValue(lastSeconds);
    m_whole->setChecked(true);
    connect(m_span, &QRadioButton::toggled, m_from, &QWidget::setEnabled);
    connect(m_span, &QRadioButton::toggled, m_to, &QWidget::setEnabled);

    auto *browse = new QPushButton(tr("Choose…"), this);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getSaveFileName(this, tr("CSV file"), m_path->text(),
                                                          tr("CSV files (*.csv)"));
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
    form->addRow(buttons);
}

QString CsvExportDialog::path() const
{
    return m_path->text();
}

double CsvExportDialog::from() const
{
    return m_whole->isChecked() ? 0.0 : m_from->value();
}

double CsvExportDialog::to() const
{
    return m_whole->isChecked() ? std::numeric_limits<double>::max() : m_to->value();
}
