#ifndef DARKPALETTE_H
#define DARKPALETTE_H

#include "zkplugins_export.h"

#include <QPalette>

/*!
 * The dark palette of the control unit's graphical front ends: grey window and
 * base with light text, a lighter active button, dimmed inactive and disabled
 * colours. Roles it does not name keep the values of a default QPalette.
 */
ZKPLUGINS_EXPORT QPalette darkPalette();

#endif // DARKPALETTE_H
