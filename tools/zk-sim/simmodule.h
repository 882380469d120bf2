#ifndef SIMMODULE_H
#define SIMMODULE_H

#include "faultprofile.h"
#include "modulekind.h"

#include <QByteArray>
#include <QList>

#include <optional>

/*!
 * One simulated module on the bus: a kind, a bus address and the state blocks
 * the kind describes. It answers requests by interpreting the kind's entries.
 */
class SimModule
{
public:
    SimModule(quint8 address, const ModuleKind *kind);

    quint8 address() const { return m_address; }
    const ModuleKind &kind() const { return *m_kind; }
    const FaultProfile &faults() const { return m_faults; }
    QByteArray block(int index) const { return m_blocks.value(index); }

    /*!
     * Applies one key=value option: a fault setting, or the value of an entry
     * named by \a key (identity texts, fields, whole records). Returns false
     * with \a error when the key is unknown or the value does not parse.
     */
    bool applyOption(const QString &key, const QString &value, QString *error);

    /*!
     * Handles one request. Returns the reply payload (empty for an
     * acknowledgement), or nothing when the module does not know \a command.
     */
    std::optional<QByteArray> handle(quint8 command, const QByteArray &payload);

private:
    struct Span {
        int offset;
        int length;
    };
    Span span(const ModuleKind::Entry &entry) const;
    void store(int block, Span span, const QByteArray &bytes);
    QByteArray handleTable(const ModuleKind::Entry &entry, bool isGetter, const QByteArray &payload);

    quint8 m_address;
    const ModuleKind *m_kind;
    QList<QByteArray> m_blocks;
    FaultProfile m_faults;
};

#endif // SIMMODULE_H
