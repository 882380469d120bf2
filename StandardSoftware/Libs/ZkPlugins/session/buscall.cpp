/*
 * Gives the abstract BusCall interface its defaulted virtual destructor, defined out of line.
 */
#include "buscall.h"

BusCall::~BusCall() = default;
