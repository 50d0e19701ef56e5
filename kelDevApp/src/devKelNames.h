// devKelNames.h - the records' texts of the templates' macros.
#ifndef KEL_DEV_NAMES_H
#define KEL_DEV_NAMES_H

namespace devkel {

// Sets each record's DESC from its info tag kelDesc, and each stringin's VAL
// from its info tag kelName, cut to the field's size; at iocInit before the
// records process.
void applyNames();

} // namespace devkel

#endif
