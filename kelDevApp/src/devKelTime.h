// devKelTime.h - the conversion of the time records (DTYP "Kel time") from
// microseconds to whole steps of the board.
#ifndef KEL_DEV_TIME_H
#define KEL_DEV_TIME_H

namespace devkel {

// x rounded to the nearest whole number, an exact half away from zero, where
// x is a decimal time times a rate: within a few units in the last place of
// a half, it is taken as the half that it stands for.
double nearestWhole(double x);

} // namespace devkel

#endif
