#include "callbacktable.h"

int CallbackTable::add(Callback callback)
{
    m_callbacks.insert(++m_counter, std::move(callback));
    return m_counter;
}

void CallbackTable::runAll()
{
    // A callback may add further callbacks; they run from the next reply on.
    const auto callbacks = m_callbacks;
    for (const Callback &callback : callbacks)
        callback();
}
